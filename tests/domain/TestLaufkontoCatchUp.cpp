// The catch-up of the running-account holdings on whole histories: every posting a catch-up
// writes (date, amount, balance, kind and flags, in the order of the account), the next savings
// and interest dates it leaves in the holding row and the assessment years it marks. The expected
// values were taken from the catch-up that wrote each posting at once and re-posted the rows
// after it; the catch-up that computes the account in memory and writes each row once gives them
// unchanged. Scenarios: monthly and quarterly savings, interest periods of three and twelve
// months, rate changes, user postings between generated ones, a savings target, a maturity,
// building-savings contracts with their allocation, a catch-up after a user's change, and thirty
// years of one deposit summed up per year. Then what a catch-up writes: each row once, its keys
// from one block, a recomputation touching each changed row once, nothing of a catch-up that
// fails (a held write's failure with the server's number), the key draws the catch-ups of one
// transaction share, and the view of each holding's latest posting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/LuPersBankanlagen.h"
#include "domain/LuPersBausparen.h"
#include "framework/CAppManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "tests/domain/TestLaufkontoFixture.h"

namespace {

using Lines = std::vector<std::string>;

class CatchUpFixture : public LaufkontoFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lucatchup"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlageKond;"
        "DELETE FROM LuPersBankanlage; DELETE FROM LuPersBSVUmsatz; DELETE FROM LuPersBSV;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersKto; DELETE FROM LuPersBez;"
        "DELETE FROM LuPerson; DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber');"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoEroeffnung,"
        " LuPersKtoFremd, LuPersKtoTypId) VALUES (100, 10, 'K-100', '1994-01-01', 0, 3),"
        " (500, 10, 'B-500', '2005-01-01', 0, 5);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'LuPersB%'"
        " OR BsNumberIncName LIKE '%Veranlagung'");
    SetOption("PrmEstAutoGen", "1");
  }

  static void SetToday(int year, int month, int day) {
    SetFixedNow(EncodeDateTime(year, month, day, 10, 0, 0, 0));
  }

  // A deposit on account 100 with a savings plan (`sparIntervall` 0: none) and an interest
  // interval; dates are SQL literals, the days of month follow from them.
  static void AddDeposit(int id, double sparbetrag, int sparIntervall, const std::string& spardatum,
                         int zinsIntervall, const std::string& zinsdatum,
                         const std::string& faellig = "NULL", const std::string& ziel = "NULL") {
    Db().Execute(
        "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
        " LuPersBankAnlGenUmsaetze, LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall,"
        " LuPersBankAnlSpardatum, LuPersBankAnlSparTag, LuPersBankAnlZinszhlg,"
        " LuPersBankAnlZinsdatum, LuPersBankAnlZinsTag, LuPersBankAnlFaellig,"
        " LuPersBankAnlZielsumme) VALUES (" +
        std::to_string(id) + ", 100, 1, " + (sparIntervall > 0 ? "1" : "0") + ", " +
        std::to_string(sparbetrag) + ", " +
        (sparIntervall > 0 ? std::to_string(sparIntervall) : std::string("NULL")) + ", " +
        spardatum + ", DAY(" + spardatum + "), " + std::to_string(zinsIntervall) + ", " +
        zinsdatum + ", DAY(" + zinsdatum + "), " + faellig + ", " + ziel + ")");
  }
  static void AddRate(int id, int deposit, const std::string& von, const std::string& bis,
                      double rate) {
    Db().Execute("INSERT INTO LuPersBankanlageKond VALUES (" + std::to_string(id) + ", " +
                 std::to_string(deposit) + ", '" + von + "', " +
                 (bis.empty() ? std::string("NULL") : "'" + bis + "'") + ", " +
                 std::to_string(rate) + ")");
  }
  // A user's posting of kind 2 (or `kind`), written directly with the balance given.
  static void AddUserPosting(const LuLaufkontoSpalten& c, int id, int holding,
                             const std::string& date, double amount, double balance, int kind = 2) {
    const LuLaufkontoUmsatzSpalten& p = c.Postings;
    Db().Execute("INSERT INTO " + p.Table + " (" + p.Key + ", " + p.Parent + ", " + p.Date + ", " +
                 p.Amount + ", " + p.Balance + ", " + p.Kind + ", " + p.Savings + ", " +
                 p.Interest + ", " + p.UserDef + ") VALUES (" + std::to_string(id) + ", " +
                 std::to_string(holding) + ", '" + date + "', " + std::to_string(amount) + ", " +
                 std::to_string(balance) + ", " + std::to_string(kind) + ", 0, " +
                 (kind == 4 ? "1" : "0") + ", 1)");
  }
  // A contract on account 500 at `rate` % with interest and a monthly savings plan.
  static void AddContract(int id, double rate, double sparbetrag, const std::string& spardatum,
                          const std::string& zinsdatum, const std::string& zugeteilt = "NULL",
                          const std::string& ziel = "NULL") {
    Db().Execute(
        "INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg, LuPersBSVHabensatz,"
        " LuPersBSVGenZins, LuPersBSVGenSparumsaetze, LuPersBSVSparbetrag,"
        " LuPersBSVSparIntervall, LuPersBSVSpardatum, LuPersBSVSparTag, LuPersBSVZinsdatum,"
        " LuPersBSVZugeteiltAm, LuPersBSVAnsparsumme) VALUES (" +
        std::to_string(id) + ", 500, 1, " + std::to_string(rate) + ", 1, 1, " +
        std::to_string(sparbetrag) + ", 2, " + spardatum + ", DAY(" + spardatum + "), " +
        zinsdatum + ", " + zugeteilt + ", " + ziel + ")");
  }

  // The postings as "date amount balance kind savings interest user-defined".
  static Lines Account(const LuLaufkontoSpalten& c, int holding) {
    Lines lines;
    for (const auto& row : PostingRows(c, holding)) {
      std::string line;
      for (const auto& cell : row) line += (line.empty() ? "" : " ") + cell.value_or("NULL");
      lines.push_back(line);
    }
    return lines;
  }
  // Per year: "year rows sum-of-amounts interest balance-at-the-end".
  static Lines YearSummary(const LuLaufkontoSpalten& c, int holding) {
    std::map<std::string, std::vector<double>> years;  // rows, sum, interest, last balance
    for (const auto& row : PostingRows(c, holding)) {
      std::vector<double>& y = years[row[0].value().substr(0, 4)];
      if (y.empty()) y.assign(4, 0);
      const double amount = std::stod(row[1].value());
      y[0] += 1;
      y[1] += amount;
      if (row[3].value() == "4") y[2] += amount;
      y[3] = std::stod(row[2].value());
    }
    Lines lines;
    for (const auto& [year, y] : years) {
      char text[96];
      std::snprintf(text, sizeof text, "%s %.0f %.2f %.2f %.2f", year.c_str(), y[0], y[1], y[2],
                    y[3]);
      lines.emplace_back(text);
    }
    return lines;
  }
  static std::string Dates(const LuLaufkontoSpalten& c, int holding) {
    return HoldingColumn(c, holding, c.SavingsDate) + " " +
           HoldingColumn(c, holding, c.InterestDate);
  }  // A new deposit object restricted to deposit `id`, not yet open: its open catches it up.
  static std::unique_ptr<LuPersBankanlage> DepositObject(int id) {
    auto deposit = std::make_unique<LuPersBankanlage>();
    deposit->AddAllFieldsToStmt(false);
    deposit->Stmt->SetLiteral("Val_Id", Variant(id));
    deposit->Stmt->AddCondition("LuPersBankAnlId", "=", "Val_Id");
    return deposit;
  }
  // The deposits' postings' key counter as it stands.
  static std::optional<std::string> PostingKeyCounter() {
    return Db().Scalar(
        "SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName = "
        "'LuPersBankanlageUmsatz'");
  }

  // The marked assessment years of person 10, as "year flag".
  static Lines MarkedYears() {
    Lines lines;
    for (const auto& row : Marked(10)) lines.push_back(row[0].value() + " " + row[1].value());
    return lines;
  }
  static void ClearMarks() {
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  }
};

const LuLaufkontoSpalten& Deposits() { return LuBankanlageSpalten(); }

// The fixture's helpers for the free functions below.
struct CatchUpFixtureAccess : CatchUpFixture {
  using CatchUpFixture::AddDeposit;
  using CatchUpFixture::AddRate;
  using CatchUpFixture::DepositObject;
  void TestBody() override {}
};
const LuLaufkontoSpalten& Contracts() { return LuBSVSpalten(); }

// --- deposits ------------------------------------------------------------------------------------

TEST_F(CatchUpFixture, MonthlySavingsWithQuarterlyInterestAndARateChange) {
  SetToday(2024, 6, 15);
  AddDeposit(1, 100, 2, "'2022-11-01'", 3, "'2022-12-31'");
  AddRate(1, 1, "2022-01-01", "2023-06-30", 1.5);
  AddRate(2, 1, "2023-07-01", "", 3.25);
  OpenHolding<LuPersBankanlage>(1);
  EXPECT_EQ(Account(Deposits(), 1),
            (Lines{"2022-11-01 100.00 100.00 1 1 0 0",  "2022-12-01 100.00 200.00 1 1 0 0",
                   "2022-12-31 0.37 200.37 4 0 1 0",    "2023-01-01 100.00 300.37 1 1 0 0",
                   "2023-02-01 100.00 400.37 1 1 0 0",  "2023-03-01 100.00 500.37 1 1 0 0",
                   "2023-03-31 1.49 501.86 4 0 1 0",    "2023-04-01 100.00 601.86 1 1 0 0",
                   "2023-05-01 100.00 701.86 1 1 0 0",  "2023-06-01 100.00 801.86 1 1 0 0",
                   "2023-06-30 2.62 804.48 4 0 1 0",    "2023-07-01 100.00 904.48 1 1 0 0",
                   "2023-08-01 100.00 1004.48 1 1 0 0", "2023-09-01 100.00 1104.48 1 1 0 0",
                   "2023-09-30 8.13 1112.61 4 0 1 0",   "2023-10-01 100.00 1212.61 1 1 0 0",
                   "2023-11-01 100.00 1312.61 1 1 0 0", "2023-12-01 100.00 1412.61 1 1 0 0",
                   "2023-12-31 10.64 1423.25 4 0 1 0",  "2024-01-01 100.00 1523.25 1 1 0 0",
                   "2024-02-01 100.00 1623.25 1 1 0 0", "2024-03-01 100.00 1723.25 1 1 0 0",
                   "2024-03-31 13.16 1736.41 4 0 1 0",  "2024-04-01 100.00 1836.41 1 1 0 0",
                   "2024-05-01 100.00 1936.41 1 1 0 0", "2024-06-01 100.00 2036.41 1 1 0 0"}));
  EXPECT_EQ(Dates(Deposits(), 1), "2024-07-01 2024-06-30");
  EXPECT_EQ(MarkedYears(), (Lines{"2022 1", "2023 1", "2024 1"}));

  // A quarter later: what fell due since.
  ClearMarks();
  SetToday(2024, 9, 15);
  OpenHolding<LuPersBankanlage>(1);
  EXPECT_EQ(Account(Deposits(), 1),
            (Lines{"2022-11-01 100.00 100.00 1 1 0 0",  "2022-12-01 100.00 200.00 1 1 0 0",
                   "2022-12-31 0.37 200.37 4 0 1 0",    "2023-01-01 100.00 300.37 1 1 0 0",
                   "2023-02-01 100.00 400.37 1 1 0 0",  "2023-03-01 100.00 500.37 1 1 0 0",
                   "2023-03-31 1.49 501.86 4 0 1 0",    "2023-04-01 100.00 601.86 1 1 0 0",
                   "2023-05-01 100.00 701.86 1 1 0 0",  "2023-06-01 100.00 801.86 1 1 0 0",
                   "2023-06-30 2.62 804.48 4 0 1 0",    "2023-07-01 100.00 904.48 1 1 0 0",
                   "2023-08-01 100.00 1004.48 1 1 0 0", "2023-09-01 100.00 1104.48 1 1 0 0",
                   "2023-09-30 8.13 1112.61 4 0 1 0",   "2023-10-01 100.00 1212.61 1 1 0 0",
                   "2023-11-01 100.00 1312.61 1 1 0 0", "2023-12-01 100.00 1412.61 1 1 0 0",
                   "2023-12-31 10.64 1423.25 4 0 1 0",  "2024-01-01 100.00 1523.25 1 1 0 0",
                   "2024-02-01 100.00 1623.25 1 1 0 0", "2024-03-01 100.00 1723.25 1 1 0 0",
                   "2024-03-31 13.16 1736.41 4 0 1 0",  "2024-04-01 100.00 1836.41 1 1 0 0",
                   "2024-05-01 100.00 1936.41 1 1 0 0", "2024-06-01 100.00 2036.41 1 1 0 0",
                   "2024-06-30 15.71 2052.12 4 0 1 0",  "2024-07-01 100.00 2152.12 1 1 0 0",
                   "2024-08-01 100.00 2252.12 1 1 0 0", "2024-09-01 100.00 2352.12 1 1 0 0"}));
  EXPECT_EQ(Dates(Deposits(), 1), "2024-10-01 2024-09-30");
  EXPECT_EQ(MarkedYears(), (Lines{"2022 0", "2023 0", "2024 1"}));
}

TEST_F(CatchUpFixture, QuarterlySavingsOnDay31WithYearlyInterestAndUserPostingsBetween) {
  SetToday(2024, 6, 15);
  AddDeposit(2, 500, 3, "'2022-03-31'", 5, "'2022-12-31'");
  AddRate(1, 2, "2022-01-01", "", 2.0);
  AddUserPosting(Deposits(), 20, 2, "2022-01-15", 2000, 2000);
  AddUserPosting(Deposits(), 21, 2, "2023-05-10", -300, 1700);
  AddUserPosting(Deposits(), 22, 2, "2023-08-01", 25, 1725, 7);
  AddUserPosting(Deposits(), 23, 2, "2023-09-30", 40, 1765);
  OpenHolding<LuPersBankanlage>(2);
  EXPECT_EQ(Account(Deposits(), 2),
            (Lines{"2022-01-15 2000.00 2000.00 2 0 0 1", "2022-03-31 500.00 2500.00 1 1 0 0",
                   "2022-06-30 500.00 3000.00 1 1 0 0", "2022-09-30 500.00 3500.00 1 1 0 0",
                   "2022-12-31 500.00 4000.00 1 1 0 0", "2022-12-31 53.33 4053.33 4 0 1 0",
                   "2023-03-31 500.00 4553.33 1 1 0 0", "2023-05-10 -300.00 1700.00 2 0 0 1",
                   "2023-06-30 500.00 2200.00 1 1 0 0", "2023-08-01 25.00 1725.00 7 0 0 1",
                   "2023-09-30 40.00 1765.00 2 0 0 1", "2023-09-30 500.00 2265.00 1 1 0 0",
                   "2023-12-31 500.00 2765.00 1 1 0 0", "2023-12-31 55.88 2820.88 4 0 1 0",
                   "2024-03-31 500.00 3320.88 1 1 0 0"}));
  EXPECT_EQ(Dates(Deposits(), 2), "2024-06-30 2024-12-31");
  EXPECT_EQ(MarkedYears(), (Lines{"2022 1", "2023 1", "2024 1"}));
}

TEST_F(CatchUpFixture, MonthlySavingsUpToATargetWithInterest) {
  SetToday(2024, 6, 15);
  AddDeposit(3, 200, 2, "'2023-01-01'", 3, "'2023-03-31'", "NULL", "1500");
  AddRate(1, 3, "2023-01-01", "", 5.0);
  OpenHolding<LuPersBankanlage>(3);
  EXPECT_EQ(Account(Deposits(), 3),
            (Lines{"2023-01-01 200.00 200.00 1 1 0 0", "2023-02-01 200.00 400.00 1 1 0 0",
                   "2023-03-01 200.00 600.00 1 1 0 0", "2023-03-31 4.92 604.92 4 0 1 0",
                   "2023-04-01 200.00 804.92 1 1 0 0", "2023-05-01 200.00 1004.92 1 1 0 0",
                   "2023-06-01 200.00 1204.92 1 1 0 0", "2023-06-30 12.48 1217.40 4 0 1 0",
                   "2023-07-01 200.00 1417.40 1 1 0 0", "2023-09-30 17.69 1435.09 4 0 1 0",
                   "2023-12-31 17.94 1453.03 4 0 1 0", "2024-03-31 18.16 1471.19 4 0 1 0"}));
  EXPECT_EQ(Dates(Deposits(), 3), "2023-08-01 2024-06-30");
  EXPECT_EQ(MarkedYears(), (Lines{"2023 1", "2024 1"}));
}

TEST_F(CatchUpFixture, AMaturityEndsTheSavingsAndTheInterest) {
  SetToday(2024, 6, 15);
  AddDeposit(4, 50, 2, "'2023-01-15'", 3, "'2023-03-31'", "'2023-11-20'");
  AddRate(1, 4, "2023-01-01", "", 2.0);
  AddUserPosting(Deposits(), 40, 4, "2023-01-02", 1000, 1000);
  OpenHolding<LuPersBankanlage>(4);
  EXPECT_EQ(Account(Deposits(), 4),
            (Lines{"2023-01-02 1000.00 1000.00 2 0 0 1", "2023-01-15 50.00 1050.00 1 1 0 0",
                   "2023-02-15 50.00 1100.00 1 1 0 0", "2023-03-15 50.00 1150.00 1 1 0 0",
                   "2023-03-31 5.26 1155.26 4 0 1 0", "2023-04-15 50.00 1205.26 1 1 0 0",
                   "2023-05-15 50.00 1255.26 1 1 0 0", "2023-06-15 50.00 1305.26 1 1 0 0",
                   "2023-06-30 6.15 1311.41 4 0 1 0", "2023-07-15 50.00 1361.41 1 1 0 0",
                   "2023-08-15 50.00 1411.41 1 1 0 0", "2023-09-15 50.00 1461.41 1 1 0 0",
                   "2023-09-30 6.93 1468.34 4 0 1 0", "2023-10-15 50.00 1518.34 1 1 0 0",
                   "2023-11-15 50.00 1568.34 1 1 0 0", "2023-11-20 4.19 1572.53 4 0 1 0"}));
  EXPECT_EQ(Dates(Deposits(), 4), "2023-12-15 2023-12-31");
  EXPECT_EQ(MarkedYears(), (Lines{"2023 1"}));
}

TEST_F(CatchUpFixture, AUsersChangesBetweenGeneratedPostingsAreFollowedByTheNextCatchUp) {
  SetToday(2024, 6, 15);
  AddDeposit(5, 100, 2, "'2022-11-01'", 3, "'2022-12-31'");
  AddRate(1, 5, "2022-01-01", "2023-06-30", 1.5);
  AddRate(2, 5, "2023-07-01", "", 3.25);
  auto deposit = OpenHolding<LuPersBankanlage>(5);
  ClearMarks();
  // A deposit in the middle and a changed instalment, then the next catch-up of the object.
  LuPersLaufkontoUmsatz& postings = deposit->GetUmsaetze();
  postings.Append();
  postings.FieldByName("LuPersBankAnlUmsatzAnlId").SetValue(Variant(5));
  postings.FieldByName("LuPersBankAnlUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2023, 8, 15)));
  postings.FieldByName("LuPersBankAnlUmsatzBez").SetValue(Variant(2));
  postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(1000.0));
  postings.Post();
  ASSERT_TRUE(
      postings.Locate("LuPersBankAnlUmsatzDatum", Variant::FromDateTime(EncodeDate(2023, 2, 1))));
  postings.Edit();
  postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(150.0));
  postings.Post();
  deposit->Reopen();
  EXPECT_EQ(Account(Deposits(), 5),
            (Lines{"2022-11-01 100.00 100.00 1 1 0 0",  "2022-12-01 100.00 200.00 1 1 0 0",
                   "2022-12-31 0.37 200.37 4 0 1 0",    "2023-01-01 100.00 300.37 1 1 0 0",
                   "2023-02-01 150.00 450.37 1 1 0 1",  "2023-03-01 100.00 550.37 1 1 0 0",
                   "2023-03-31 1.61 551.98 4 0 1 0",    "2023-04-01 100.00 651.98 1 1 0 0",
                   "2023-05-01 100.00 751.98 1 1 0 0",  "2023-06-01 100.00 851.98 1 1 0 0",
                   "2023-06-30 2.81 854.79 4 0 1 0",    "2023-07-01 100.00 954.79 1 1 0 0",
                   "2023-08-01 100.00 1054.79 1 1 0 0", "2023-08-15 1000.00 2004.48 2 0 0 1",
                   "2023-09-01 100.00 2104.48 1 1 0 0", "2023-09-30 12.40 2116.88 4 0 1 0",
                   "2023-10-01 100.00 2216.88 1 1 0 0", "2023-11-01 100.00 2316.88 1 1 0 0",
                   "2023-12-01 100.00 2416.88 1 1 0 0", "2023-12-31 18.80 2435.68 4 0 1 0",
                   "2024-01-01 100.00 2535.68 1 1 0 0", "2024-02-01 100.00 2635.68 1 1 0 0",
                   "2024-03-01 100.00 2735.68 1 1 0 0", "2024-03-31 21.39 2757.07 4 0 1 0",
                   "2024-04-01 100.00 2857.07 1 1 0 0", "2024-05-01 100.00 2957.07 1 1 0 0",
                   "2024-06-01 100.00 3057.07 1 1 0 0"}));
  EXPECT_EQ(Dates(Deposits(), 5), "2024-07-01 2024-06-30");
  EXPECT_EQ(MarkedYears(), (Lines{"2022 0", "2023 1", "2024 1"}));
}

TEST_F(CatchUpFixture, ThirtyYearsOfMonthlySavingsAndQuarterlyInterest) {
  SetToday(2024, 6, 15);
  AddDeposit(6, 100, 2, "'1994-06-01'", 3, "'1994-09-30'");
  AddRate(1, 6, "1994-01-01", "", 2.5);
  OpenHolding<LuPersBankanlage>(6);
  EXPECT_EQ(YearSummary(Deposits(), 6),
            (Lines{"1994 9 705.80 5.80 705.80",        "1995 16 1234.19 34.19 1939.99",
                   "1996 16 1265.52 65.52 3205.51",    "1997 16 1297.63 97.63 4503.14",
                   "1998 16 1330.56 130.56 5833.70",   "1999 16 1364.32 164.32 7198.02",
                   "2000 16 1398.95 198.95 8596.97",   "2001 16 1434.45 234.45 10031.42",
                   "2002 16 1470.85 270.85 11502.27",  "2003 16 1508.18 308.18 13010.45",
                   "2004 16 1546.44 346.44 14556.89",  "2005 16 1585.69 385.69 16142.58",
                   "2006 16 1625.93 425.93 17768.51",  "2007 16 1667.20 467.20 19435.71",
                   "2008 16 1709.49 509.49 21145.20",  "2009 16 1752.88 552.88 22898.08",
                   "2010 16 1797.36 597.36 24695.44",  "2011 16 1842.97 642.97 26538.41",
                   "2012 16 1889.74 689.74 28428.15",  "2013 16 1937.71 737.71 30365.86",
                   "2014 16 1986.87 786.87 32352.73",  "2015 16 2037.29 837.29 34390.02",
                   "2016 16 2088.99 888.99 36479.01",  "2017 16 2142.01 942.01 38621.02",
                   "2018 16 2196.36 996.36 40817.38",  "2019 16 2252.10 1052.10 43069.48",
                   "2020 16 2309.24 1109.24 45378.72", "2021 16 2367.85 1167.85 47746.57",
                   "2022 16 2427.94 1227.94 50174.51", "2023 16 2489.54 1289.54 52664.05",
                   "2024 7 934.04 334.04 53598.09"}));
  EXPECT_EQ(Dates(Deposits(), 6), "2024-07-01 2024-06-30");
  EXPECT_EQ(MarkedYears(),
            (Lines{"1994 1", "1995 1", "1996 1", "1997 1", "1998 1", "1999 1", "2000 1", "2001 1",
                   "2002 1", "2003 1", "2004 1", "2005 1", "2006 1", "2007 1", "2008 1", "2009 1",
                   "2010 1", "2011 1", "2012 1", "2013 1", "2014 1", "2015 1", "2016 1", "2017 1",
                   "2018 1", "2019 1", "2020 1", "2021 1", "2022 1", "2023 1", "2024 1"}));
}

// A balance is carried on as it is stored, in whole cents: one catch-up over fifteen years writes
// the rows that a catch-up each year writes, reading the balances back between them. 5 % with
// quarterly interest on 10,400.00 from 1 January 2009: the balance of 31 December 2023 is
// 21,911.60, the interest of 31 March 2024 5 x 21,911.60 / 100 x 90 / 360 = 273.895, which the
// balance as read back (just below the half cent) takes to 273.89. A balance carried as
// 2191160 x 0.01 (21,911.600000000002) would take it to 273.90, and every balance after it would
// be a cent off.
TEST_F(CatchUpFixture, OneCatchUpOverFifteenYearsWritesTheRowsOfACatchUpEachYear) {
  std::vector<Lines> accounts;
  for (bool eachYear : {false, true}) {
    SCOPED_TRACE(eachYear ? "a catch-up each year" : "one catch-up");
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlageKond;"
        "DELETE FROM LuPersBankanlage");
    AddDeposit(7, 0, 0, "NULL", 3, "'2009-03-31'");
    AddRate(1, 7, "2009-01-01", "", 5);
    AddUserPosting(Deposits(), 1, 7, "2009-01-01", 10400, 10400);
    if (eachYear) {
      for (int year = 2009; year <= 2023; ++year) {
        SetToday(year, 12, 31);
        OpenHolding<LuPersBankanlage>(7);
      }
    }
    SetToday(2024, 4, 15);
    OpenHolding<LuPersBankanlage>(7);
    const Lines account = Account(Deposits(), 7);
    ASSERT_EQ(account.size(), 62u);
    EXPECT_EQ(account[60], "2023-12-31 270.51 21911.60 4 0 1 0");
    EXPECT_EQ(account[61], "2024-03-31 273.89 22185.49 4 0 1 0");
    accounts.push_back(account);
  }
  EXPECT_EQ(accounts[0], accounts[1]);
}

// --- what a catch-up writes ----------------------------------------------------------------------

TEST_F(CatchUpFixture, EachGeneratedRowIsWrittenOnceWithItsKeyFromOneBlock) {
  SetToday(2004, 6, 15);
  AddDeposit(7, 100, 2, "'1994-06-01'", 3, "'1994-09-30'");
  AddRate(1, 7, "1994-01-01", "", 2.5);
  ClearTrace();
  OpenHolding<LuPersBankanlage>(7);
  // 121 instalments and 39 interest postings: one multi-row INSERT, nothing written twice, the
  // keys taken with one raise of the counter, in the order of the rows' making.
  EXPECT_EQ(Db().Query("SELECT COUNT(*), MIN(LuPersBankAnlUmsatzId), MAX(LuPersBankAnlUmsatzId)"
                       " FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzAnlId = 7"),
            (LaufkontoRows{{"160", "1001", "1160"}}));
  EXPECT_EQ(Db().Query("SELECT MIN(LuPersBankAnlUmsatzId), MAX(LuPersBankAnlUmsatzId) FROM"
                       " LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzSpar = 1"),
            (LaufkontoRows{{"1001", "1121"}}));
  const std::string trace = Trace();
  EXPECT_EQ(CountOccurrences("\r\nINSERT INTO LuPersBankanlageUmsatz", trace), 1);
  EXPECT_EQ(CountOccurrences("), (", trace), 159);
  // The rows in the order of their keys, each value as a post writes it.
  EXPECT_NE(trace.find("\r\nINSERT INTO LuPersBankanlageUmsatz (LuPersBankAnlUmsatzId,"
                       " LuPersBankAnlUmsatzAnlId, LuPersBankAnlUmsatzDatum,"
                       " LuPersBankAnlUmsatzBetrag, LuPersBankAnlUmsatzStand,"
                       " LuPersBankAnlUmsatzBez, LuPersBankAnlUmsatzSpar, LuPersBankAnlUmsatzZins,"
                       " LuPersBankAnlUmsatzBenutzerDef) VALUES (1001, 7, '1994-06-01', 100.00,"
                       " 100.00, 1, 1, 0, 0), (1002, 7, '1994-07-01', 100.00, 200.00, 1, 1, 0,"
                       " 0), "),
            std::string::npos);
  const LaufkontoRows interest = Db().Query(
      "SELECT LuPersBankAnlUmsatzBetrag, LuPersBankAnlUmsatzStand FROM"
      " LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzId = 1122");
  ASSERT_EQ(interest.size(), 1u);
  EXPECT_NE(trace.find("), (1122, 7, '1994-09-30', " + interest[0][0].value() + ", " +
                       interest[0][1].value() + ", 4, 0, 1, 0), (1123, "),
            std::string::npos);
  EXPECT_NE(trace.find(", (1160, 7, '2004-03-30', "), std::string::npos);
  EXPECT_EQ(CountOccurrences("\r\nUPDATE LuPersBankanlageUmsatz\r\n", trace), 0);
  EXPECT_EQ(CountOccurrences("\r\nDELETE FROM LuPersBankanlageUmsatz\r\n", trace), 0);
  // The keys are drawn with the catch-up's read, before the rows are known: as many as ten
  // years of steps can make at most (133 instalments from 1 June 1994 and 129 interest periods
  // from 30 September, a step every 28 days and three more each); the 102 it did not take went
  // back before the COMMIT, and the counter ends at the last key written.
  EXPECT_EQ(CountOccurrences("BsNumberIncName = 'LuPersBankanlageUmsatz'", trace), 1);
  // Held for the read: traced without a time of its own.
  EXPECT_EQ(CountOccurrences("\r\nUPDATE BsNumberInc\r\nSET BsNumberIncValue = LAST_INSERT_ID("
                             "COALESCE(BsNumberIncValue, 0) + 262)\r\nWHERE BsNumberIncName = "
                             "'LuPersBankanlageUmsatz' AND BsNumberIncSys = 0\r\n",
                             trace),
            1);
  EXPECT_EQ(Db().Scalar("SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName ="
                        " 'LuPersBankanlageUmsatz'"),
            "1160");
}

TEST_F(CatchUpFixture, ARecomputationWritesEachChangedRowOnce) {
  SetToday(2004, 6, 15);
  AddDeposit(7, 100, 2, "'1994-06-01'", 3, "'1994-09-30'");
  AddRate(1, 7, "1994-01-01", "", 2.5);
  OpenHolding<LuPersBankanlage>(7);
  const Lines before = Account(Deposits(), 7);
  // A further rate from 2003 on, and a new object asked to recompute from then: every interest
  // posting from the period that ends on 30 March 2003 on changes, and with it every balance
  // after it (20 rows).
  AddRate(2, 7, "2003-01-01", "", 1.0);
  auto deposit = DepositObject(7);
  deposit->LowerRecalcFromDate(7, EncodeDate(2003, 1, 1));
  ClearTrace();
  deposit->Reopen();
  const Lines after = Account(Deposits(), 7);
  ASSERT_EQ(after.size(), before.size());
  size_t firstChanged = 0;
  while (firstChanged < after.size() && after[firstChanged] == before[firstChanged]) {
    ++firstChanged;
  }
  EXPECT_EQ(after[firstChanged].substr(0, 10), "2003-03-30");
  EXPECT_EQ(after.size() - firstChanged, 20u);
  const std::string trace = Trace();
  // One UPDATE names each changed row once, by its key, and sets its computed columns.
  EXPECT_EQ(CountOccurrences("\r\nUPDATE LuPersBankanlageUmsatz", trace), 1);
  EXPECT_EQ(CountOccurrences("\r\nINSERT INTO LuPersBankanlageUmsatz", trace), 0);
  const std::string where = " WHERE LuPersBankAnlUmsatzAnlId = 7 AND LuPersBankAnlUmsatzId IN (";
  const size_t in = trace.find(where);
  ASSERT_NE(in, std::string::npos);
  const size_t from = in + where.size();
  const std::string list = trace.substr(from, trace.find(')', from) - from);
  std::map<std::string, int> keys;
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(", ", at), list.size());
    ++keys[list.substr(at, comma - at)];
    at = comma + 2;
  }
  EXPECT_EQ(keys.size(), 20u);
  for (const auto& [key, count] : keys) {
    EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(CountOccurrences(" WHEN " + key + " THEN ", trace), 4) << key;
  }
  EXPECT_NE(trace.find("\r\nUPDATE LuPersBankanlageUmsatz SET LuPersBankAnlUmsatzBetrag = CASE"
                       " LuPersBankAnlUmsatzId WHEN "),
            std::string::npos);
  // The period's 90 days of 2003 earn 1 % more on about 11,700: 29.24.
  EXPECT_EQ(before[firstChanged], "2003-03-30 73.92 11876.19 4 0 1 0");
  EXPECT_EQ(after[firstChanged], "2003-03-30 103.16 11905.43 4 0 1 0");
}

TEST_F(CatchUpFixture, ACatchUpThatFailsLeavesTheAccountAsItWas) {
  SetToday(2024, 6, 15);
  AddDeposit(8, 100, 2, "'2023-11-01'", 3, "'2023-12-31'");
  AddRate(1, 8, "2023-01-01", "", 2.0);
  // A posting under a key that the counter hands out to the fifth new row.
  AddUserPosting(Deposits(), 1005, 8, "2023-10-15", 500, 500);
  const auto drawnBefore = PostingKeyCounter();
  auto deposit = DepositObject(8);
  EXPECT_THROW(deposit->Reopen(), EPlain);
  // Nothing of the catch-up stayed: no postings, the dates and the marks as they were, the keys
  // it drew with its read not taken; the object shows what the database holds.
  EXPECT_EQ(PostingKeyCounter(), drawnBefore);
  EXPECT_EQ(Account(Deposits(), 8), (Lines{"2023-10-15 500.00 500.00 2 0 0 1"}));
  EXPECT_EQ(Dates(Deposits(), 8), "2023-11-01 2023-12-31");
  EXPECT_EQ(MarkedYears(), (Lines{}));
  EXPECT_EQ(deposit->FieldByName("LuPersBankAnlSpardatum").AsDateTime(), EncodeDate(2023, 11, 1));
  EXPECT_EQ(deposit->GetUmsaetze().RecordCount(), 1);
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaAktStand").AsFloat(), 500);
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaSumEinz").AsFloat(), 500);

  // With the key free again the next catch-up writes it all.
  Db().Execute(
      "DELETE FROM LuPersBankanlageUmsatz; UPDATE BsNumberInc SET BsNumberIncValue ="
      " 2000 WHERE BsNumberIncName = 'LuPersBankanlageUmsatz'");
  AddUserPosting(Deposits(), 1005, 8, "2023-10-15", 500, 500);
  deposit->Reopen();
  EXPECT_EQ(Account(Deposits(), 8).size(), 11u);
  EXPECT_EQ(Dates(Deposits(), 8), "2024-07-01 2024-06-30");
  EXPECT_EQ(MarkedYears(), (Lines{"2023 1", "2024 1"}));
}

// A catch-up in its own server transaction that reads its postings begins the transaction with
// that read: the START, the holding's guard and the draw of its keys travel with it; the rows
// and the holding's next dates with the next statement, the keys it did not take, given back to
// the counter, with the statements before the COMMIT.
TEST_F(CatchUpFixture, ACatchUpsOwnTransactionSendsItsStartWithItsReadAndItsRowsWithTheCommit) {
  SetToday(2024, 6, 15);
  for (int id : {8, 9}) {
    AddDeposit(id, 100, 2, "'2023-11-01'", 3, "'2023-12-31'");
    AddRate(id, id, "2023-01-01", "", 2.0);
  }
  // The first catch-up lets the session learn its statements' columns (asked alone).
  OpenHolding<LuPersBankanlage>(9);
  TSQLConnection& connection = *GetAppManager()->Connection;
  // Each statement with the round trip it travels in (the trace hears of a text's statements
  // before the text goes).
  std::vector<std::pair<uint64_t, std::string>> sent;
  const uint64_t before = connection.RoundTrips();
  connection.SetStatementTrace([&](std::string_view sql) {
    sent.emplace_back(connection.RoundTrips(), std::string(sql.substr(0, 100)));
  });
  TScopeExit untrace([&connection] { connection.SetStatementTrace(nullptr); });
  OpenHolding<LuPersBankanlage>(8);
  // The holding's row; the read; the rows with the dates and the read of the account's person;
  // the read of the person's assessments; their marks with the COMMIT.
  EXPECT_EQ(connection.RoundTrips() - before, 5u);
  ASSERT_EQ(Account(Deposits(), 8), Account(Deposits(), 9));
  // The round trip of the first statement that holds `part` (at its start: `head`); 0 when none
  // does.
  const auto tripOf = [&sent](const std::string& head, size_t* at = nullptr,
                              bool anywhere = false) -> uint64_t {
    for (size_t i = 0; i < sent.size(); ++i) {
      const size_t found = sent[i].second.find(head);
      if (found == std::string::npos || (!anywhere && found != 0)) continue;
      if (at != nullptr) *at = i;
      return sent[i].first;
    }
    return 0;
  };
  const uint64_t start = tripOf("START TRANSACTION");
  ASSERT_NE(start, 0u);
  EXPECT_EQ(tripOf("UPDATE LuPersBankanlage SET LuPersBankAnlZinsdatum = LuPersBankAnlZinsdatum"),
            start);
  EXPECT_EQ(tripOf("UPDATE BsNumberInc\r\nSET BsNumberIncValue = LAST_INSERT_ID("), start);
  EXPECT_EQ(tripOf("SELECT 'P', "), start);
  size_t dates = 0;
  EXPECT_EQ(tripOf("INSERT INTO LuPersBankanlageUmsatz ", nullptr, true), start + 1);
  EXPECT_EQ(tripOf("UPDATE LuPersBankanlage\r\n", &dates, true), start + 1);
  // The dates' UPDATE waits for the statement after it (here the read of the account's person
  // for the marks).
  ASSERT_LT(dates + 1, sent.size());
  EXPECT_EQ(sent[dates + 1].first, start + 1);
  // The keys given back travel with the transaction's next statement, at the latest its COMMIT.
  const uint64_t commit = tripOf("COMMIT");
  const uint64_t givenBack =
      tripOf("UPDATE BsNumberInc SET BsNumberIncValue = BsNumberIncValue - ", nullptr, true);
  EXPECT_GT(givenBack, start);
  EXPECT_LE(givenBack, commit);
  EXPECT_EQ(commit, sent.back().first);
  // The counter ends at the last key written.
  EXPECT_EQ(Db().Scalar("SELECT MAX(LuPersBankAnlUmsatzId) = (SELECT BsNumberIncValue FROM"
                        " BsNumberInc WHERE BsNumberIncName = 'LuPersBankanlageUmsatz') FROM"
                        " LuPersBankanlageUmsatz"),
            "1");
}

// Inside a server transaction someone else opened (a group of recalculations), the catch-up's
// rows wait for the transaction's next statement; when they fail there, the failure reaches the
// catch-up with the server's number, and the owner's rollback leaves nothing of it.
TEST_F(CatchUpFixture, AHeldWriteThatFailsReachesTheCatchUpWithTheServersNumber) {
  SetToday(2024, 6, 15);
  AddDeposit(8, 0, 0, "NULL", 3, "'2023-12-31'");
  AddRate(1, 8, "2023-01-01", "", 2.0);
  AddUserPosting(Deposits(), 900, 8, "2023-10-01", 1000, 1000);
  // The key the counter hands out to the second new row is taken.
  AddUserPosting(Deposits(), 1002, 8, "2023-10-02", 0, 1000);
  TSQLConnection& connection = *GetAppManager()->Connection;
  int number = 0;
  {
    TSQLTransactionGuard transaction(connection);
    try {
      OpenHolding<LuPersBankanlage>(8);
    } catch (const Exception& e) {
      number = e.Code().Number;
    }
  }
  EXPECT_EQ(number, 1062);
  EXPECT_EQ(Account(Deposits(), 8).size(), 2u);
  EXPECT_EQ(Dates(Deposits(), 8), "NULL 2023-12-31");
  EXPECT_EQ(MarkedYears(), (Lines{}));
}

// The catch-ups of one server transaction take their keys from the counter once for the first
// and once more for as many catch-ups as a group of recalculations holds; a rollback to a
// savepoint taken before the draws undoes the counter's raise, and the keys it undid are drawn
// anew instead of handed out from memory.
TEST_F(CatchUpFixture, TheCatchUpsOfOneTransactionShareTheirKeyDraws) {
  SetToday(2024, 6, 15);
  for (int id = 1; id <= 4; ++id) {
    AddDeposit(id, 0, 0, "NULL", 3, "'2023-12-31'");
    AddRate(id, id, "2023-01-01", "", 2.0);
    AddUserPosting(Deposits(), 900 + id, id, "2023-10-01", 1000, 1000);
  }
  TSQLConnection& connection = *GetAppManager()->Connection;
  const std::string counted = "BsNumberIncName = 'LuPersBankanlageUmsatz'";
  ClearTrace();
  {
    TSQLTransactionGuard transaction(connection);
    connection.ExecuteDirect(connection.SavepointSql("CatchUps"), TSqlReach::Nothing());
    OpenHolding<LuPersBankanlage>(1);
    OpenHolding<LuPersBankanlage>(2);
    EXPECT_EQ(CountOccurrences(counted, Trace()), 2);
    connection.ExecuteDirect(connection.RollbackToSavepointSql("CatchUps"), TSqlReach::Rows());
    connection.DropBeforeCommit();
    for (int id = 1; id <= 4; ++id) OpenHolding<LuPersBankanlage>(id);
    transaction.Commit();
  }
  // Two interest postings each (31 December, 31 March), two draws for the four of them.
  EXPECT_EQ(CountOccurrences(counted, Trace()), 4);
  EXPECT_EQ(Db().Query("SELECT COUNT(*), COUNT(DISTINCT LuPersBankAnlUmsatzId) FROM"
                       " LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzZins = 1"),
            (LaufkontoRows{{"8", "8"}}));
  // Every key written lies within what the counter handed out.
  EXPECT_EQ(Db().Query("SELECT MAX(LuPersBankAnlUmsatzId) <= (SELECT BsNumberIncValue FROM"
                       " BsNumberInc WHERE BsNumberIncName = 'LuPersBankanlageUmsatz') FROM"
                       " LuPersBankanlageUmsatz"),
            (LaufkontoRows{{"1"}}));
  for (int id = 1; id <= 4; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Account(Deposits(), id).size(), 3u);
    EXPECT_EQ(Dates(Deposits(), id), "NULL 2024-06-30");
  }
}

// A deposit of monthly instalments and quarterly interest since `fromYear`, caught up by a new
// object on 15 June 2024: the statements the layer sent.
uint64_t CatchUpSince(int id, int fromYear) {
  const std::string year = std::to_string(fromYear);
  CatchUpFixtureAccess::AddDeposit(id, 100, 2, "'" + year + "-06-01'", 3, "'" + year + "-09-30'");
  CatchUpFixtureAccess::AddRate(id, id, year + "-01-01", "", 2.5);
  SetFixedNow(EncodeDateTime(2024, 6, 15, 10, 0, 0, 0));
  const uint64_t before = SqlStatementCount();
  auto deposit = CatchUpFixtureAccess::DepositObject(id);
  deposit->Reopen();
  return SqlStatementCount() - before;
}

// The rows grow with the years, the statements only by one INSERT per block of rows: the same
// statements for 160 rows as for 480, one more for 640.
TEST_F(CatchUpFixture, ACatchUpWritesItsRowsInBlocksOfOneInsertEach) {
  struct Case {
    int FromYear;
    const char* Rows;
    int Inserts;
  };
  const Case cases[] = {{2014, "160", 1}, {1994, "480", 1}, {1984, "640", 2}, {1964, "960", 2}};
  // No assessments made for the marked years: their statements grow with the years.
  Db().Execute("UPDATE LuParam SET LuParamWert = '0' WHERE LuParamName = 'PrmEstAutoGen'");
  std::vector<uint64_t> statements;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FromYear);
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlageKond;"
        "DELETE FROM LuPersBankanlage");
    ClearTrace();
    statements.push_back(CatchUpSince(7, c.FromYear));
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz"), std::string(c.Rows));
    const std::string trace = Trace();
    EXPECT_EQ(CountOccurrences("\r\nINSERT INTO LuPersBankanlageUmsatz (", trace), c.Inserts);
    EXPECT_EQ(CountOccurrences("\r\nUPDATE LuPersBankanlageUmsatz", trace), 0);
    // Each block as long as it may be, the last one the rest.
    EXPECT_EQ(CountOccurrences("), (", trace), std::stoi(c.Rows) - c.Inserts);
  }
  EXPECT_EQ(statements[1], statements[0]);
  EXPECT_EQ(statements[2], statements[0] + 1);
  EXPECT_EQ(statements[3], statements[0] + 1);
}

// After the writes the object holds the account as the database has it, in the order of the
// account, without reading the postings again: after new rows, after changed ones, and after
// generated rows that went (a maturity set into the past ends the interest on it).
TEST_F(CatchUpFixture, TheObjectHoldsTheWrittenAccountWithoutReadingItAgain) {
  SetToday(2004, 6, 15);
  AddDeposit(7, 100, 2, "'1994-06-01'", 3, "'1994-09-30'");
  AddRate(1, 7, "1994-01-01", "", 2.5);
  AddUserPosting(Deposits(), 900, 7, "1999-02-10", -500, 0);
  const auto held = [](LuPersBankanlage& deposit) {
    Lines lines;
    LuPersLaufkontoUmsatz& rows = deposit.GetUmsaetze();
    const LuLaufkontoUmsatzSpalten& p = rows.Spalten();
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TDateTime date = rows.GetDate();
      char text[96];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %.2f %.2f %d %d %d %d", YearOf(date),
                    MonthOf(date), DayOf(date), rows.GetAmount(), rows.GetBalance(), rows.GetKind(),
                    rows.FieldByName(p.Savings).AsInteger(),
                    rows.FieldByName(p.Interest).AsInteger(), rows.GetUserDefFlag());
      lines.emplace_back(text);
    }
    return lines;
  };
  // Whether the postings were read after the last statement that begins with `write`.
  const auto readAfter = [](const std::string& write) {
    const std::string trace = Trace();
    const size_t at = trace.rfind("\r\n" + write);
    return at == std::string::npos ||
           trace.find(
               "\r\nFROM LuPersBankanlageUmsatz LuPersBankanlageUmsatz\r\nWHERE "
               "LuPersBankanlageUmsatz.LuPersBankAnlUmsatzAnlId = 7",
               at) != std::string::npos;
  };
  auto deposit = OpenHolding<LuPersBankanlage>(7);
  EXPECT_EQ(Account(Deposits(), 7).size(), 161u);
  EXPECT_EQ(held(*deposit), Account(Deposits(), 7));
  EXPECT_FALSE(readAfter("INSERT INTO LuPersBankanlageUmsatz"));

  // Changed rows: a further rate from 2003 on, recomputed by a new object.
  AddRate(2, 7, "2003-01-01", "", 1.0);
  deposit = DepositObject(7);
  deposit->LowerRecalcFromDate(7, EncodeDate(2003, 1, 1));
  ClearTrace();
  deposit->Reopen();
  EXPECT_EQ(CountOccurrences("\r\nUPDATE LuPersBankanlageUmsatz", Trace()), 1);
  EXPECT_FALSE(readAfter("UPDATE LuPersBankanlageUmsatz"));
  EXPECT_EQ(held(*deposit), Account(Deposits(), 7));

  // Rows that went: the interest after a maturity of 31 December 2002.
  ClearTrace();
  deposit->Edit();
  deposit->FieldByName("LuPersBankAnlFaellig")
      .SetValue(Variant::FromDateTime(EncodeDate(2002, 12, 31)));
  deposit->Post();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE"
                        " LuPersBankAnlUmsatzZins = 1 AND LuPersBankAnlUmsatzDatum > '2002-12-31'"),
            "0");
  EXPECT_EQ(held(*deposit), Account(Deposits(), 7));
  EXPECT_FALSE(readAfter("DELETE "));
}

// The rows of a failed block and of every block before it go with the catch-up's transaction: a
// key that the counter hands to the 600th new row is taken already.
TEST_F(CatchUpFixture, AFailureInALaterBlockLeavesNothingOfTheCatchUp) {
  SetToday(2024, 6, 15);
  AddDeposit(8, 100, 2, "'1984-06-01'", 3, "'1984-09-30'");
  AddRate(1, 8, "1984-01-01", "", 2.0);
  AddUserPosting(Deposits(), 1600, 8, "1984-05-15", 500, 500);
  auto deposit = DepositObject(8);
  ClearTrace();
  EXPECT_THROW(deposit->Reopen(), EPlain);
  // The first block was sent and went through; the second failed.
  const std::string trace = Trace();
  EXPECT_EQ(CountOccurrences(") VALUES (1001, 8, ", trace), 1);
  EXPECT_GE(CountOccurrences(") VALUES (1501, 8, ", trace), 1);
  EXPECT_EQ(Account(Deposits(), 8), (Lines{"1984-05-15 500.00 500.00 2 0 0 1"}));
  EXPECT_EQ(Dates(Deposits(), 8), "1984-06-01 1984-09-30");
  EXPECT_EQ(MarkedYears(), (Lines{}));
  EXPECT_EQ(deposit->GetUmsaetze().RecordCount(), 1);

  // Without a counter for the postings no key is made up: the catch-up is refused, nothing stays.
  Db().Execute(
      "DELETE FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzId = 1600;"
      "DELETE FROM BsNumberInc WHERE BsNumberIncName = 'LuPersBankanlageUmsatz'");
  TScopeExit counter([] {
    Db().Execute(
        "INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES"
        " ('LuPersBankanlageUmsatz', 0, 1000)");
  });
  try {
    deposit->Reopen();
    ADD_FAILURE() << "no refusal";
  } catch (const EPlain& e) {
    EXPECT_EQ(e.Message(), "Für LuPersBankanlageUmsatz gibt es keinen Nummernkreis.");
  }
  EXPECT_EQ(Account(Deposits(), 8), (Lines{}));
  EXPECT_EQ(Dates(Deposits(), 8), "1984-06-01 1984-09-30");
}

// The change log hears of each new row as of its own insert and of each changed row as of its
// own update, under the row's key.
TEST_F(CatchUpFixture, TheChangeLogHearsOfEachWrittenRow) {
  WriteTextFile(folder_->File("registry.ini"),
                "[Software\\Quillmark]\nTraceLevel=1\nChangeLogActive=1\n");
  ResetChangeLogSettings();
  TScopeExit restore([] {
    WriteTextFile(folder_->File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
    ResetChangeLogSettings();
  });
  Db().Execute("DELETE FROM BsChangeLog");
  SetToday(2024, 6, 15);
  AddDeposit(7, 100, 2, "'2023-06-01'", 3, "'2023-09-30'");
  AddRate(1, 7, "2023-01-01", "", 2.5);
  const auto logged = [this](int state) {
    Lines keys;
    for (const auto& row :
         Db().Query("SELECT BsChangeLogTableId FROM BsChangeLog WHERE BsChangeLogTable ="
                    " 'LuPersBankanlageUmsatz' AND BsChangeLogState = " +
                    std::to_string(state) + " ORDER BY 1")) {
      keys.push_back(row[0].value());
    }
    return keys;
  };
  const auto keys = [this](const std::string& where) {
    Lines list;
    for (const auto& row : Db().Query("SELECT LuPersBankAnlUmsatzId FROM LuPersBankanlageUmsatz"
                                      " WHERE " +
                                      where + " ORDER BY 1")) {
      list.push_back(row[0].value());
    }
    return list;
  };
  auto deposit = OpenHolding<LuPersBankanlage>(7);
  EXPECT_EQ(keys("1 = 1").size(), 16u);
  EXPECT_EQ(logged(0), keys("1 = 1"));
  EXPECT_EQ(logged(1), (Lines{}));

  AddRate(2, 7, "2024-01-01", "", 1.0);
  deposit = DepositObject(7);
  deposit->LowerRecalcFromDate(7, EncodeDate(2024, 1, 1));
  deposit->Reopen();
  // The interest of 30 March 2024 and the balances of the three instalments after it.
  EXPECT_EQ(logged(1), keys("LuPersBankAnlUmsatzDatum >= '2024-03-30'"));
  EXPECT_EQ(logged(1).size(), 4u);
  EXPECT_EQ(logged(0).size(), 16u);
}

// The latest balance and the sum paid in that a deposit shows are read once for its row, however
// often its calculated columns are computed, and again after a user's post wrote postings of it;
// after a catch-up's writes they are taken from the account as written, without a read. An
// account without postings is no exception.
TEST_F(CatchUpFixture, TheShownBalanceIsReadOncePerRowAndAgainAfterWrites) {
  SetToday(2024, 6, 15);
  AddDeposit(7, 0, 0, "NULL", 3, "'2024-09-30'");
  AddRate(1, 7, "2024-01-01", "", 2.0);
  // Both in one statement.
  const auto reads = [] {
    return CountOccurrences(
        "\r\nSELECT (SELECT v.LuPersBankAnlUmsatzStand FROM LuVwAktuellerPersBaUmsatz v WHERE"
        " v.LuPersBankAnlUmsatzAnlId = 7) AS LuPersBaAktStand, (SELECT SUM("
        "u.LuPersBankAnlUmsatzBetrag) FROM LuPersBankanlageUmsatz u WHERE"
        " u.LuPersBankAnlUmsatzAnlId = 7 AND u.LuPersBankAnlUmsatzBez NOT IN (4, 7, 3)) AS"
        " PersBAEinz\r\n",
        Trace());
  };
  ClearTrace();
  auto deposit = OpenHolding<LuPersBankanlage>(7);
  EXPECT_EQ(reads(), 1);
  for (int i = 0; i < 3; ++i) deposit->RecalcFields();
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaAktStand").AsFloat(), 0);
  EXPECT_EQ(reads(), 1);

  // A user's posting: read again at the next computation, once.
  LuPersLaufkontoUmsatz& rows = deposit->GetUmsaetze();
  rows.Append();
  rows.FieldByName("LuPersBankAnlUmsatzAnlId").SetValue(Variant(7));
  rows.FieldByName("LuPersBankAnlUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 2, 1)));
  rows.FieldByName("LuPersBankAnlUmsatzBez").SetValue(Variant(2));
  rows.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(750.0));
  rows.Post();
  ClearTrace();
  for (int i = 0; i < 3; ++i) deposit->RecalcFields();
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaAktStand").AsFloat(), 750);
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaSumEinz").AsFloat(), 750);
  EXPECT_EQ(reads(), 1);

  // A catch-up that writes the interest of 30 September (9.96): its values without a read.
  SetToday(2024, 10, 15);
  ClearTrace();
  deposit->Reopen();
  EXPECT_EQ(Account(Deposits(), 7).size(), 2u);
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaAktStand").AsFloat(), 759.96);
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaSumEinz").AsFloat(), 750);
  EXPECT_EQ(reads(), 0);
}

// What a catch-up shows after its writes is what the view of the latest posting and the sum paid
// in read from the database: the latest by date, then key (two postings on the last date), the
// amounts of every kind but interest (4, 7) and 3, a posting without kind not counted.
TEST_F(CatchUpFixture, TheShownValuesAfterTheWritesAreThoseTheDatabaseGives) {
  SetToday(2024, 6, 15);
  AddDeposit(7, 100, 2, "'2023-01-01'", 3, "'2023-03-31'");
  AddRate(1, 7, "2023-01-01", "", 3.0);
  AddUserPosting(Deposits(), 901, 7, "2022-12-01", 1000, 1000);
  AddUserPosting(Deposits(), 902, 7, "2023-02-15", 250.55, 1450.55, 3);
  AddUserPosting(Deposits(), 903, 7, "2023-05-10", 12.34, 1960.45, 7);
  AddUserPosting(Deposits(), 904, 7, "2023-08-10", 80.01, 2340.46);
  Db().Execute(
      "INSERT INTO LuPersBankanlageUmsatz (LuPersBankAnlUmsatzId, LuPersBankAnlUmsatzAnlId,"
      " LuPersBankAnlUmsatzDatum, LuPersBankAnlUmsatzBetrag, LuPersBankAnlUmsatzStand,"
      " LuPersBankAnlUmsatzSpar, LuPersBankAnlUmsatzZins, LuPersBankAnlUmsatzBenutzerDef)"
      " VALUES (5000, 7, '2024-06-01', 33.33, 1.00, 0, 0, 1)");
  auto written = OpenHolding<LuPersBankanlage>(7);
  ASSERT_GT(Account(Deposits(), 7).size(), 20u);
  const auto shown = [](LuPersBankanlage& deposit) {
    return std::to_string(deposit.FieldByName("LuPersBaAktStand").AsFloat()) + " " +
           std::to_string(deposit.FieldByName("LuPersBaSumEinz").AsFloat());
  };
  ClearTrace();
  auto read = OpenHolding<LuPersBankanlage>(7);
  EXPECT_EQ(CountOccurrences(" FROM LuVwAktuellerPersBaUmsatz v WHERE ", Trace()), 1);
  EXPECT_EQ(shown(*written), shown(*read));
  EXPECT_EQ(Db().Scalar("SELECT LuPersBankAnlUmsatzId FROM LuVwAktuellerPersBaUmsatz WHERE"
                        " LuPersBankAnlUmsatzAnlId = 7"),
            "5000");
}

// Opening a deposit with nothing due reads the deposit and what it shows (in one statement),
// nothing of its options, postings or intervals; a catch-up reads the options, the intervals,
// the rates and the postings in one statement (the postings object made from it without a read of
// its own), the account's person only when its years are marked, and not what it shows.
TEST_F(CatchUpFixture, ACatchUpReadsWhatItNeedsOnce) {
  SetToday(2024, 6, 15);
  AddDeposit(7, 100, 2, "'2014-06-01'", 3, "'2014-09-30'");
  AddRate(1, 7, "2014-01-01", "", 2.5);
  const auto count = [](const std::string& text) { return CountOccurrences(text, Trace()); };
  const std::string user = std::to_string(GetAppManager()->GetCurrentUserId());
  for (const bool marking : {false, true}) {
    SCOPED_TRACE(marking);
    Db().Execute(std::string("UPDATE LuParam SET LuParamWert = '") + (marking ? "1" : "0") +
                 "' WHERE LuParamName = 'PrmEstAutoGen'");
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; UPDATE LuPersBankanlage SET"
        " LuPersBankAnlSpardatum = '2014-06-01', LuPersBankAnlZinsdatum = '2014-09-30'");
    ClearTrace();
    OpenHolding<LuPersBankanlage>(7);
    EXPECT_EQ(Account(Deposits(), 7).size(), 160u);
    EXPECT_EQ(count("\r\nSELECT 'P', NULL, LuParamMitarbId, NULL, NULL, NULL, NULL, NULL, NULL,"
                    " NULL, NULL, LuParamName, LuParamWert FROM LuParam WHERE LuParamMitarbId = " +
                    user +
                    " OR LuParamMitarbId IS NULL\r\nUNION ALL\r\nSELECT 'I', LuIntervallId,"
                    " LuIntervallAnzMon, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"
                    " FROM LuIntervall\r\nUNION ALL\r\nSELECT 'R', LuPersBankAnlKondId, NULL,"
                    " LuPersBankAnlKondVon, NULL, NULL, NULL, NULL, NULL, LuPersBankAnlKondBis,"
                    " LuPersBankAnlKondSatz, NULL, NULL FROM LuPersBankanlageKond WHERE"
                    " LuPersBankAnlKondAnlId = 7\r\nUNION ALL\r\nSELECT 'U', LuPersBankAnlUmsatzId,"
                    " LuPersBankAnlUmsatzBez, LuPersBankAnlUmsatzDatum, LuPersBankAnlUmsatzBetrag,"
                    " LuPersBankAnlUmsatzStand, LuPersBankAnlUmsatzSpar, LuPersBankAnlUmsatzZins,"
                    " LuPersBankAnlUmsatzBenutzerDef, NULL, NULL, NULL, NULL FROM"
                    " LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzAnlId = 7\r\n"),
              1);
    // Each read once, the marks' option among them.
    for (const char* table : {"FROM LuParam", "FROM LuIntervall", "FROM LuPersBankanlageUmsatz",
                              "FROM LuPersBankanlageKond"}) {
      EXPECT_EQ(count(table), 1) << table;
    }
    EXPECT_EQ(count("\r\nFROM LuPersKto "), marking ? 1 : 0);
    // The shown values wait for the catch-up, which takes them from the account as written.
    EXPECT_EQ(count(" FROM LuVwAktuellerPersBaUmsatz v WHERE "), 0);

    ClearTrace();
    OpenHolding<LuPersBankanlage>(7);
    EXPECT_EQ(count("FROM LuParam"), 0);
    EXPECT_EQ(count("FROM LuIntervall"), 0);
    EXPECT_EQ(count("FROM LuPersBankanlageUmsatz LuPersBankanlageUmsatz"), 0);
    EXPECT_EQ(count("FROM LuPersBankanlageKond"), 0);
    EXPECT_EQ(count(" FROM LuVwAktuellerPersBaUmsatz v WHERE "), 1);
    EXPECT_EQ(count("Time="), 2);
  }
}

// The postings object a catch-up makes from its one read holds what a read of its own would give:
// every column's value and type, in the order of the account (date, then key), Null values and a
// posting without date among them; here the catch-up is due (an instalment) but writes nothing,
// since the target is reached, so the object keeps the rows as made; the next catch-up takes them
// as rows read for the holding (no write since).
TEST_F(CatchUpFixture, ThePostingsMadeFromTheCatchUpsReadAreThoseAReadGives) {
  SetToday(2024, 6, 15);
  AddDeposit(7, 100, 2, "'2024-06-01'", 3, "'2024-09-30'", "NULL", "1000");
  AddRate(1, 7, "2024-01-01", "", 2.0);
  AddUserPosting(Deposits(), 905, 7, "2024-03-01", 250.55, 1000.00);
  AddUserPosting(Deposits(), 903, 7, "2024-03-01", 749.45, 749.45);
  AddUserPosting(Deposits(), 904, 7, "2024-01-15", -0.01, 0, 3);
  Db().Execute(
      "INSERT INTO LuPersBankanlageUmsatz (LuPersBankAnlUmsatzId, LuPersBankAnlUmsatzAnlId,"
      " LuPersBankAnlUmsatzDatum, LuPersBankAnlUmsatzBetrag, LuPersBankAnlUmsatzStand,"
      " LuPersBankAnlUmsatzSpar, LuPersBankAnlUmsatzZins, LuPersBankAnlUmsatzBenutzerDef)"
      " VALUES (901, 7, NULL, 1.5, NULL, 0, 0, 1), (902, 7, '2024-02-01', NULL, 0.25, 1, 0, 0)");
  ClearTrace();
  auto deposit = OpenHolding<LuPersBankanlage>(7);
  EXPECT_EQ(CountOccurrences(" FROM LuPersBankanlageUmsatz WHERE ", Trace()), 1);
  EXPECT_EQ(CountOccurrences("FROM LuPersBankanlageUmsatz LuPersBankanlageUmsatz", Trace()), 0);
  EXPECT_EQ(Dates(Deposits(), 7), "2024-06-01 2024-09-30");
  std::unique_ptr<CDbTable> read = CDbTable::CreateForTable("LuPersBankanlageUmsatz", true, true);
  read->Stmt->AddLiteralCondition("LuPersBankAnlUmsatzAnlId", "=", Variant(7));
  read->Reopen();
  // Every row as "column=type:value" of each field.
  const auto rows = [](CDbTable& table) {
    Lines lines;
    for (table.First(); !table.Eof(); table.Next()) {
      std::string line;
      for (int i = 0; i < table.FieldCount(); ++i) {
        const TField& field = table.Field(i);
        if (field.FieldKind() != TFieldKind::fkData) continue;
        const Variant value = field.Value();
        line += field.FieldName() + "=" + std::to_string(static_cast<int>(field.DataType())) + ":" +
                std::to_string(static_cast<int>(value.Type())) + ":" +
                (value.IsNull() ? "NULL" : value.ToString()) + " ";
      }
      lines.push_back(line);
    }
    return lines;
  };
  LuPersLaufkontoUmsatz& made = deposit->GetUmsaetze();
  Lines expected = rows(*read);
  ASSERT_EQ(expected.size(), 5u);
  Lines found = rows(made);
  Lines keys;
  for (made.First(); !made.Eof(); made.Next()) keys.push_back(std::to_string(made.GetKey()));
  EXPECT_EQ(keys, (Lines{"901", "904", "902", "903", "905"}));
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_DOUBLE_EQ(deposit->FieldByName("LuPersBaAktStand").AsFloat(), 1000);

  // Its rows stand for the holding's row: no read when asked again, nor at the next catch-up.
  ClearTrace();
  deposit->SyncDetail(made);
  EXPECT_EQ(CountOccurrences("FROM LuPersBankanlageUmsatz LuPersBankanlageUmsatz", Trace()), 0);
  deposit->Reopen();
  EXPECT_EQ(CountOccurrences("FROM LuPersBankanlageUmsatz LuPersBankanlageUmsatz", Trace()), 0);
  EXPECT_EQ(rows(deposit->GetUmsaetze()).size(), 5u);
}

// Moving to a holding reads its postings, and its catch-up takes those rows instead of reading
// them once more; after a write on the connection they are read again.
TEST_F(CatchUpFixture, AHoldingsCatchUpTakesThePostingsItsMoveReadJustNow) {
  SetToday(2024, 6, 15);
  for (int id : {7, 8}) {
    AddDeposit(id, 0, 0, "NULL", 3, "'2024-03-31'");
    AddRate(id, id, "2024-01-01", "", 2.0);
    AddUserPosting(Deposits(), 100 + id, id, "2024-01-02", 1000, 1000);
  }
  const auto reads = [](int id) {
    return CountOccurrences(
        "\r\nFROM LuPersBankanlageUmsatz LuPersBankanlageUmsatz\r\nWHERE "
        "LuPersBankanlageUmsatz.LuPersBankAnlUmsatzAnlId = " +
            std::to_string(id) + "\r\n",
        Trace());
  };
  auto deposits = std::make_unique<LuPersBankanlage>();
  deposits->AddAllFieldsToStmt(false);
  deposits->Stmt->AddSort("LuPersBankAnlId");
  deposits->Reopen();
  EXPECT_EQ(Account(Deposits(), 7).size(), 2u);
  ClearTrace();
  deposits->Next();
  EXPECT_EQ(deposits->FieldByName("LuPersBankAnlId").AsInteger(), 8);
  EXPECT_EQ(Account(Deposits(), 8),
            (Lines{"2024-01-02 1000.00 1000.00 2 0 0 1", "2024-03-31 4.89 1004.89 4 0 1 0"}));
  EXPECT_EQ(reads(8), 1);

  // Back to the first: read for it, its catch-up finds nothing due.
  ClearTrace();
  deposits->First();
  EXPECT_EQ(reads(7), 1);
  // A write since the read: the catch-up reads the rows again.
  AddUserPosting(Deposits(), 200, 7, "2024-02-01", 500, 1500);
  TSQLQuery write(GetAppManager()->Connection.get());
  write.SetSQL(
      "UPDATE LuPersBankanlage SET LuPersBankAnlZinsdatum = LuPersBankAnlZinsdatum WHERE"
      " LuPersBankAnlId = 7");
  write.ExecSQL();
  ClearTrace();
  deposits->GenerateInterestPostings(EncodeDate(2024, 2, 1));
  EXPECT_EQ(reads(7), 1);
  EXPECT_EQ(Account(Deposits(), 7).size(), 3u);
}

// Another program caught the deposit up after this object had read it (its row and its postings):
// the catch-up, working from what the object holds, could write the quarter's interest a second
// time. Its guard finds the row's next interest date moved: in a transaction of its own the
// catch-up is rolled back and runs once more on what the other wrote, which leaves nothing to do;
// inside a transaction someone else opened, that owner's COMMIT fails with ERowChanged and
// nothing of the catch-up stays.
TEST_F(CatchUpFixture, ACatchUpOfAHoldingAnotherProgramCaughtUpMeanwhileWritesNothingTwice) {
  for (const bool outerTransaction : {false, true}) {
    SCOPED_TRACE(outerTransaction ? "inside another's transaction" : "in its own transaction");
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlageKond;"
        " DELETE FROM LuPersBankanlage");
    SetToday(2024, 3, 15);
    AddDeposit(7, 0, 0, "NULL", 3, "'2024-03-31'");
    AddRate(7, 7, "2024-01-01", "", 2.0);
    AddUserPosting(Deposits(), 107, 7, "2024-01-02", 1000, 1000);
    auto deposit = OpenHolding<LuPersBankanlage>(7);  // nothing due yet
    SetToday(2024, 6, 15);
    // What the other program's catch-up committed.
    Db().Execute(
        "INSERT INTO LuPersBankanlageUmsatz VALUES (300, 7, '2024-03-31', 4.89, 1004.89, 4, 0, 1,"
        " 0); UPDATE LuPersBankanlage SET LuPersBankAnlZinsdatum = '2024-06-30' WHERE"
        " LuPersBankAnlId = 7");
    const Lines caughtUp{"2024-01-02 1000.00 1000.00 2 0 0 1", "2024-03-31 4.89 1004.89 4 0 1 0"};
    TSQLConnection& connection = *GetAppManager()->Connection;
    if (outerTransaction) {
      connection.StartTransaction();
      deposit->GenerateInterestPostings(0);
      EXPECT_THROW(connection.Commit(), ERowChanged);
      EXPECT_FALSE(connection.InTransaction());
    } else {
      deposit->GenerateInterestPostings(0);
      EXPECT_EQ(deposit->FieldByName("LuPersBankAnlZinsdatum").AsDateTime(),
                EncodeDate(2024, 6, 30));
    }
    EXPECT_EQ(Account(Deposits(), 7), caughtUp);
    EXPECT_EQ(HoldingColumn(Deposits(), 7, "LuPersBankAnlZinsdatum"), "2024-06-30");
  }
}

// The same for a catch-up whose read begins its transaction (a new object: its postings come with
// that read, the keys are drawn with it): the other program committed between the holding's read
// and the catch-up's. The guard finds the dates moved, the catch-up is rolled back, the counter
// with it, and the second run finds nothing due.
TEST_F(CatchUpFixture, ACatchUpBegunWithItsReadOfAHoldingCaughtUpMeanwhileWritesNothingTwice) {
  SetToday(2024, 6, 15);
  AddDeposit(7, 0, 0, "NULL", 3, "'2024-03-31'");
  AddRate(7, 7, "2024-01-01", "", 2.0);
  AddUserPosting(Deposits(), 107, 7, "2024-01-02", 1000, 1000);
  const auto drawnBefore = PostingKeyCounter();
  auto deposit = DepositObject(7);
  int catchUps = 0;
  deposit->OnBeforeCatchUp = [&catchUps](LuPersLaufkonto&) {
    if (++catchUps > 1) return;
    Db().Execute(
        "INSERT INTO LuPersBankanlageUmsatz VALUES (300, 7, '2024-03-31', 4.89, 1004.89, 4, 0,"
        " 1, 0); UPDATE LuPersBankanlage SET LuPersBankAnlZinsdatum = '2024-06-30' WHERE"
        " LuPersBankAnlId = 7");
  };
  ClearTrace();
  deposit->Reopen();
  // One draw with the read, one run more after the rollback.
  const std::string trace = Trace();
  EXPECT_EQ(CountOccurrences("LAST_INSERT_ID(COALESCE(BsNumberIncValue, 0) + ", trace), 1);
  EXPECT_EQ(
      CountOccurrences("Fortschreibung nach \xC3\x84nderung durch ein anderes Programm", trace), 1);
  EXPECT_EQ(Account(Deposits(), 7),
            (Lines{"2024-01-02 1000.00 1000.00 2 0 0 1", "2024-03-31 4.89 1004.89 4 0 1 0"}));
  EXPECT_EQ(HoldingColumn(Deposits(), 7, "LuPersBankAnlZinsdatum"), "2024-06-30");
  EXPECT_EQ(deposit->FieldByName("LuPersBankAnlZinsdatum").AsDateTime(), EncodeDate(2024, 6, 30));
  EXPECT_EQ(PostingKeyCounter(), drawnBefore);
  EXPECT_EQ(deposit->GetUmsaetze().RecordCount(), 2);
}

// Computed rows written inside a client-side transaction wait in its cache as a post's statement
// does: the object holds them at once, the database at the commit; a rollback drops them.
TEST_F(CatchUpFixture, InsideAClientTransactionTheComputedRowsWaitForTheCommit) {
  AddDeposit(7, 0, 0, "NULL", 3, "'2024-09-30'");
  AddUserPosting(Deposits(), 900, 7, "2024-01-02", 1000, 1000);
  using Write = LuPersLaufkontoUmsatz::ComputedWrite;
  const auto posting = [](int key, int month, double amount, double balance) {
    LuLaufkontoPosting p;
    p.Key = key;
    p.Date = EncodeDate(2024, month, 1);
    p.Amount = amount;
    p.Balance = balance;
    p.Kind = 1;
    p.Savings = true;
    return p;
  };
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    LuPersBankanlageUmsatz postings;
    postings.AddAllFieldsToStmt(false);
    postings.Stmt->SetLiteral("Val_Anl", Variant(7));
    postings.Stmt->AddCondition("LuPersBankAnlUmsatzAnlId", "=", "Val_Anl");
    postings.Reopen();
    LuLaufkontoPosting stored = posting(900, 1, 1000, 1000);
    stored.Date = EncodeDate(2024, 1, 2);
    stored.Kind = 2;
    stored.Savings = false;
    stored.UserDef = true;
    postings.StartTransaction();
    postings.WriteComputed(7, {{stored, Write::kKeep},
                               {posting(5001, 2, 100, 1100), Write::kInsert},
                               {posting(5002, 3, 100, 1200), Write::kInsert}});
    EXPECT_EQ(postings.RecordCount(), 3);
    EXPECT_EQ(Account(Deposits(), 7).size(), 1u);
    if (commit) {
      postings.Commit();
    } else {
      postings.Rollback();
    }
    EXPECT_EQ(Account(Deposits(), 7), commit ? (Lines{"2024-01-02 1000.00 1000.00 2 0 0 1",
                                                      "2024-02-01 100.00 1100.00 1 1 0 0",
                                                      "2024-03-01 100.00 1200.00 1 1 0 0"})
                                             : (Lines{"2024-01-02 1000.00 1000.00 2 0 0 1"}));
  }
}

TEST_F(CatchUpFixture, TheLatestPostingIsTheLastByDateThenKey) {
  // Key 9 on the latest date beats key 5 on it; key 12 is earlier.
  for (const LuLaufkontoSpalten* c : {&Deposits(), &Contracts()}) {
    SCOPED_TRACE(c->Table);
    if (c == &Deposits()) {
      AddDeposit(9, 0, 0, "NULL", 3, "NULL");
    } else {
      AddContract(9, 0, 0, "NULL", "NULL");
    }
    AddUserPosting(*c, 5, 9, "2024-03-01", 10, 100);
    AddUserPosting(*c, 9, 9, "2024-03-01", 10, 110);
    AddUserPosting(*c, 12, 9, "2024-02-01", 10, 90);
    EXPECT_EQ(Db().Query("SELECT " + c->Postings.Key + ", " + c->Postings.Balance + " FROM " +
                         c->CurrentPostingView + " WHERE " + c->Postings.Parent + " = 9"),
              (LaufkontoRows{{"9", "110.00"}}));
  }
}

// --- building-savings contracts ------------------------------------------------------------------

TEST_F(CatchUpFixture, AContractWithMonthlySavingsYearlyInterestAndAUserPostingBetween) {
  SetToday(2007, 2, 15);
  AddContract(1, 3.0, 100, "'2005-01-01'", "'2005-12-31'");
  AddUserPosting(Contracts(), 10, 1, "2006-05-10", 500, 1900);
  OpenHolding<LuPersBSV>(1);
  EXPECT_EQ(Account(Contracts(), 1),
            (Lines{"2005-01-01 100.00 100.00 1 1 0 0",  "2005-02-01 100.00 200.00 1 1 0 0",
                   "2005-03-01 100.00 300.00 1 1 0 0",  "2005-04-01 100.00 400.00 1 1 0 0",
                   "2005-05-01 100.00 500.00 1 1 0 0",  "2005-06-01 100.00 600.00 1 1 0 0",
                   "2005-07-01 100.00 700.00 1 1 0 0",  "2005-08-01 100.00 800.00 1 1 0 0",
                   "2005-09-01 100.00 900.00 1 1 0 0",  "2005-10-01 100.00 1000.00 1 1 0 0",
                   "2005-11-01 100.00 1100.00 1 1 0 0", "2005-12-01 100.00 1200.00 1 1 0 0",
                   "2005-12-31 19.40 1219.40 4 0 1 0",  "2006-01-01 100.00 1319.40 1 1 0 0",
                   "2006-02-01 100.00 1419.40 1 1 0 0", "2006-03-01 100.00 1519.40 1 1 0 0",
                   "2006-04-01 100.00 1619.40 1 1 0 0", "2006-05-01 100.00 1719.40 1 1 0 0",
                   "2006-05-10 500.00 1900.00 2 0 0 1", "2006-06-01 100.00 2000.00 1 1 0 0",
                   "2006-07-01 100.00 2100.00 1 1 0 0", "2006-08-01 100.00 2200.00 1 1 0 0",
                   "2006-09-01 100.00 2300.00 1 1 0 0", "2006-10-01 100.00 2400.00 1 1 0 0",
                   "2006-11-01 100.00 2500.00 1 1 0 0", "2006-12-01 100.00 2600.00 1 1 0 0",
                   "2006-12-31 59.44 2659.44 4 0 1 0",  "2007-01-01 100.00 2759.44 1 1 0 0",
                   "2007-02-01 100.00 2859.44 1 1 0 0"}));
  EXPECT_EQ(Dates(Contracts(), 1), "2007-03-01 2007-12-31");
  EXPECT_EQ(MarkedYears(), (Lines{"2005 1", "2006 1", "2007 1"}));
}

TEST_F(CatchUpFixture, AnAllocatedContractStopsAtItsAllocation) {
  SetToday(2008, 5, 1);
  AddContract(2, 3.0, 100, "'2007-01-01'", "'2007-12-31'", "'2007-06-30'");
  OpenHolding<LuPersBSV>(2);
  EXPECT_EQ(Account(Contracts(), 2),
            (Lines{"2007-01-01 100.00 100.00 1 1 0 0", "2007-02-01 100.00 200.00 1 1 0 0",
                   "2007-03-01 100.00 300.00 1 1 0 0", "2007-04-01 100.00 400.00 1 1 0 0",
                   "2007-05-01 100.00 500.00 1 1 0 0", "2007-06-01 100.00 600.00 1 1 0 0",
                   "2007-06-30 5.20 605.20 4 0 1 0"}));
  EXPECT_EQ(Dates(Contracts(), 2), "2007-07-01 2007-12-31");
  EXPECT_EQ(MarkedYears(), (Lines{"2007 1"}));
}

TEST_F(CatchUpFixture, AContractSavesUpToItsTarget) {
  SetToday(2006, 6, 1);
  AddContract(3, 4.0, 150, "'2005-01-01'", "'2005-12-31'", "NULL", "1000");
  OpenHolding<LuPersBSV>(3);
  EXPECT_EQ(Account(Contracts(), 3),
            (Lines{"2005-01-01 150.00 150.00 1 1 0 0", "2005-02-01 150.00 300.00 1 1 0 0",
                   "2005-03-01 150.00 450.00 1 1 0 0", "2005-04-01 150.00 600.00 1 1 0 0",
                   "2005-05-01 150.00 750.00 1 1 0 0", "2005-06-01 150.00 900.00 1 1 0 0",
                   "2005-12-31 28.40 928.40 4 0 1 0"}));
  EXPECT_EQ(Dates(Contracts(), 3), "2005-07-01 2006-12-31");
  EXPECT_EQ(MarkedYears(), (Lines{"2005 1"}));
}

TEST_F(CatchUpFixture, AContractsNewInstalmentsBeforeAGeneratedInterestPosting) {
  SetToday(2024, 4, 10);
  Db().Execute("UPDATE LuPersKto SET LuPersKtoEroeffnung = '2024-01-01' WHERE LuPersKtoId = 500");
  AddContract(4, 3.0, 100, "'2024-03-01'", "'2025-03-31'");
  AddUserPosting(Contracts(), 40, 4, "2024-01-02", 1000, 1000);
  Db().Execute(
      "INSERT INTO LuPersBSVUmsatz VALUES (41, 4, '2024-03-31', 7.33, 1007.33, 4, 0, 1, 0)");
  OpenHolding<LuPersBSV>(4);
  EXPECT_EQ(Account(Contracts(), 4),
            (Lines{"2024-01-02 1000.00 1000.00 2 0 0 1", "2024-03-01 100.00 1100.00 1 1 0 0",
                   "2024-03-31 7.58 1107.58 4 0 1 0", "2024-04-01 100.00 1207.58 1 1 0 0"}));
  EXPECT_EQ(Dates(Contracts(), 4), "2024-05-01 2025-03-31");
  EXPECT_EQ(MarkedYears(), (Lines{"2024 1"}));
}

}  // namespace
