// Levyguard's worker with a holding of every kind the asset manager sums, its passes run on the
// main thread against a scratch database and with the clock standing still on 15 January 2010.
// One person holds securities, a bank deposit, a building-savings contract, an insurance policy,
// a fund share, a property share and two items of other income and expenses; three loans reach
// the engine through the policy, the fund share and the property share. The holdings mark the
// person's assessments themselves; the worker recalculates every marked one, after which each
// person position holds what the holdings report (a negative amount of a position that is no
// income turned into its amount), and later passes find nothing to mark or write.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersAssets.h"
#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/base/Clock.h"
#include "platform/service/ServiceThread.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "tests/levyguard/LevyguardPassFixture.h"
#include "tests/levyguard/PersonOneHoldings.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

// Person 1 and the holdings (every amount in EUR, the index currency):
//   securities: depot 200 with holding 300, income of 40 and tax of 2 on 1 May 2009;
//   deposit: account 100 with a time deposit of 10000 from 1 January 2009 at 3 %, quarterly
//     interest generated up to the clock;
//   building savings: account 500 with a contract of 1000 from 1 January 2009 at 3 %, its
//     interest generated on 31 December 2009;
//   insurance: policy 1 with 100 a month from 2005 to 2015, 40 % of it on position 26, a payout
//     of 5000 on 1 August 2009 with a taxable part of 800, financed by loan 2 (tax result 100);
//   fund share 100 of fund 1, results of 2009: 1500 on position 2 and 500 on position 6, financed
//     by loan 3 (tax result 200);
//   property share 1: half of property 1, whose 2009 row has rent 12000, costs 3000 and
//     depreciation 2000, financed by loan 1 (tax result 300);
//   other income: a pension of 100 a month on position 7 and maintenance of 100 a month in 2009 on
//     position 10 with a tax effect of 50 %.
const char* const kPersonAndAccounts =
    "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Huber');"
    "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId) VALUES"
    " (100, 1, 0, 3), (200, 1, 0, 2), (500, 1, 0, 5), (600, 1, 0, 4);";

const char* const kDepositAndSavingsRows =
    "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
    " LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum,"
    " LuPersBankAnlZinsTag) VALUES (1, 100, 1, 0, 3, '2009-03-31', 31);"
    "INSERT INTO LuPersBankanlageUmsatz VALUES (1, 1, '2009-01-01', 10000, 10000, 2, 0, 0, 1);"
    "INSERT INTO LuPersBankanlageKond VALUES (1, 1, '2009-01-01', NULL, 3);"
    "INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg, LuPersBSVHabensatz,"
    " LuPersBSVGenZins, LuPersBSVZinsdatum) VALUES (1, 500, 1, 3.0, 1, '2009-12-31');"
    "INSERT INTO LuPersBSVUmsatz VALUES (1, 1, '2009-01-01', 1000, 1000, 2, 0, 0, 1);";

const char* const kPolicyRows =
    "INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, LuPersVersWhrgId,"
    " LuPersVersBeginn, LuPersVersEnde, LuPersVersBeitrag, LuPersVersBeitragIntervall,"
    " LuPersVersBeitragStl, LuPersVersEstPosBeitrag)"
    " VALUES (1, 1, 1, '2005-01-01', '2015-12-31', 100, 2, 40, 26);";

const char* const kOtherIncomeRows =
    "INSERT INTO LuPersEASonst VALUES"
    " (1, 1, 1, 7, 'Betriebsrente', '2009-01-01', NULL, 100, 12, 0, NULL, NULL, 100, 1),"
    " (2, 1, 2, 10, 'Unterhalt', '2009-01-01', '2009-12-31', 100, 12, 0, NULL, NULL, 50, 1);"
    "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'LuPers%'"
    " OR BsNumberIncName LIKE 'LuImmo%' OR BsNumberIncName LIKE 'LuGFonds%'";

// In this order: each row after the rows its foreign keys name.
const std::string kHoldings = std::string(kPersonAndAccounts) + kSecuritiesRows +
                              kDepositAndSavingsRows + kLoanRows + kPolicyRows +
                              kPayoutFundPropertyRows + kOtherIncomeRows;

class LevyguardAllKinds : public LevyguardPassTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_DATABASE();
    StartScratch("levyallkinds", EncodeDateTime(2010, 1, 15, 10, 0, 0, 0));
  }

  int Marked() const {
    return std::stoi(
        Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE"
               " LuEStVeranlagungGeaendert = 1 AND LuEStVeranlagungAutoBerech = 1"));
  }

  // Each holding of every kind marks its owner's years, as its own posts and deletions do; the
  // deposit and the contract catch up their generated postings when they are opened, and mark
  // the years of those.
  static void MarkEveryHolding() {
    for (const std::string& name : LuPersEstAssetManager::KindClassNames()) {
      std::unique_ptr<CDbTable> table = CreateDbTableByClassName(name);
      auto* holding = dynamic_cast<LuPersAssetBasis*>(table.get());
      ASSERT_NE(holding, nullptr) << name;
      holding->AddAllFieldsToStmt(false);
      holding->Reopen();
      ASSERT_EQ(holding->RecordCount(), name == "LuPersEASonst" ? 2 : 1) << name;
      for (holding->First(); !holding->Eof(); holding->Next()) holding->MarkTaxYears();
      FreeDbTable(table);
    }
  }

  // What each kind reports for the person, position and year, asked of objects of its own.
  struct Reported {
    std::map<std::string, double> ByKind;
    double Sum = 0;
  };
  static std::map<std::pair<int, int>, Reported> ReportedValues(
      const std::vector<std::pair<int, int>>& positionYears) {
    std::map<std::pair<int, int>, Reported> reported;
    for (const std::string& name : LuPersEstAssetManager::KindClassNames()) {
      std::unique_ptr<CDbTable> table = CreateDbTableByClassName(name);
      auto* holding = dynamic_cast<LuPersAssetBasis*>(table.get());
      holding->AddAllFieldsToStmt(true);
      holding->OpenForPerson(1, false);
      LuTaxPositionSet positions;
      holding->GetTaxPositions(positions);
      for (const auto& key : positionYears) {
        if (!positions.test(static_cast<size_t>(key.first))) continue;
        const double v = holding->GetTaxValue(key.first, key.second);
        reported[key].ByKind[name] = v;
        reported[key].Sum += v;
      }
      FreeDbTable(table);
    }
    return reported;
  }
};

TEST_F(LevyguardAllKinds, EveryKindReachesItsPositionsAndTheServiceComesToRest) {
  // The person's assessment of 2009 exists, unmarked, with wages entered by hand.
  Db().Execute(
      kHoldings +
      ";INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES (2, 'PrmEstAutoGen', '1');"
      "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
      " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (100001, 2009, 0, 1);"
      "INSERT INTO LuPersEStVeranlagung VALUES (100001, 100001, 1);"
      "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, LuPersEStVeranlPosPersVeranlId,"
      " LuPersEStVeranlPosEStPosId, LuPersEStVeranlPosWertBenutzer) VALUES"
      " (100001, 100001, 4, 50000)");
  {
    GetAppManager(app_->AppDir())->Init(6, 1);
    LuRegisterTableClasses();
    MarkEveryHolding();
  }
  FreeAppManager();
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ASSERT_EQ(Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung"
                   " WHERE LuEStVeranlagungId = 100001"),
            "1");
  // The interest generated for 2009: the deposit's four quarters and the contract's year.
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzBez = 4"
                   " AND YEAR(LuPersBankAnlUmsatzDatum) = 2009"),
            "4");
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM LuPersBSVUmsatz WHERE LuPersBSVUmsatzBez = 4"
                   " AND YEAR(LuPersBSVUmsatzDatum) = 2009"),
            "1");
  const int marked = Marked();
  ASSERT_GE(marked, 1);

  worker_ = MakeThread<LuSrvTaxRecalcThread>(true, app_->AppDir());
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  EXPECT_EQ(Marked(), 0) << Trace();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungSteuer IS NULL"),
            "0");
  // The catalogue that tells the sign of a negative amount is read once in the pass, not per
  // amount.
  EXPECT_EQ(CountOccurrences("FROM LuEStPosition", Trace()), 1) << Trace();

  // Every person position of every assessment against what the holdings report.
  const auto rows = Db().Query(
      "SELECT v.LuEStVeranlagungJahr, p.LuPersEStVeranlPosEStPosId, p.LuPersEStVeranlPosWert,"
      " c.LuEStPosArtId FROM LuPersEStVeranlagungPos p"
      " JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlId = p.LuPersEStVeranlPosPersVeranlId"
      " JOIN LuEStVeranlagung v ON v.LuEStVeranlagungId = l.LuPersEStVeranlVeranlId"
      " JOIN LuEStPosition c ON c.LuEStPosId = p.LuPersEStVeranlPosEStPosId"
      " WHERE l.LuPersEStVeranlPersId = 1 ORDER BY 1, 2");
  ASSERT_GT(rows.size(), static_cast<size_t>(marked));
  std::vector<std::pair<int, int>> keys;
  for (const auto& row : rows) keys.emplace_back(std::stoi(*row[1]), std::stoi(*row[0]));
  const auto reported = ReportedValues(keys);
  std::map<int, double> stored2009;
  for (const auto& row : rows) {
    const int year = std::stoi(*row[0]);
    const int position = std::stoi(*row[1]);
    const double stored = row[2] ? std::stod(*row[2]) : 0;
    if (year == 2009) stored2009[position] = stored;
    // The income sum raises the employee's and the other income's expenses to their lump sums.
    if (position == 23 || position == 37) continue;
    const auto found = reported.find({position, year});
    double expected = found == reported.end() ? 0 : found->second.Sum;
    if (expected < 0 && std::stoi(*row[3]) != 1) expected = -expected;
    EXPECT_NEAR(stored, expected, 1e-6) << "position " << position << " of " << year;
  }

  // Every kind reports something for 2009, and the values that show the sums and the sign rule.
  std::map<std::string, bool> reports;
  for (const auto& [key, values] : reported) {
    if (key.second != 2009) continue;
    for (const auto& [name, v] : values.ByKind) reports[name] = reports[name] || v != 0;
  }
  for (const std::string& name : LuPersEstAssetManager::KindClassNames()) {
    EXPECT_TRUE(reports[name]) << name << " reports nothing for 2009";
  }
  EXPECT_NEAR(reported.at({10, 2009}).Sum, -600, 1e-9);  // half the maintenance, subtracted
  EXPECT_NEAR(stored2009[10], 600, 1e-9);                // a burden is kept as its amount
  EXPECT_NEAR(stored2009[7], 1200, 1e-9);                // the pension
  EXPECT_NEAR(stored2009[26], 480, 1e-9);                // 40 % of the premiums
  // The fund's 1500 less its part of the loan's 200; half the property's 7000 less its loan's
  // 300, and the fund's 500 less the rest of the loan.
  EXPECT_NEAR(stored2009[2], 1350, 1e-9);
  EXPECT_NEAR(stored2009[6], 3200 + 450, 1e-9);
  // Securities 42, the policy's 800 less its loan's 100, the deposit's and the contract's
  // interest.
  const double interest =
      std::stod(Scalar("SELECT SUM(LuPersBankAnlUmsatzBetrag) FROM LuPersBankanlageUmsatz WHERE"
                       " LuPersBankAnlUmsatzBez = 4 AND YEAR(LuPersBankAnlUmsatzDatum) = 2009")) +
      std::stod(Scalar("SELECT SUM(LuPersBSVUmsatzBetrag) FROM LuPersBSVUmsatz WHERE"
                       " LuPersBSVUmsatzBez = 4 AND YEAR(LuPersBSVUmsatzDatum) = 2009"));
  EXPECT_NEAR(stored2009[39], 42 + 700 + interest, 1e-6);
  // The policy's loan is deducted once: with its payout at 39 alone, nothing of it at 5.
  EXPECT_NEAR(reported.at({5, 2009}).ByKind.at("LuPersVersicherung"), 0, 1e-9);
  EXPECT_NEAR(stored2009[5], 0, 1e-9);
  const std::string taxes = Db().Query(
                                    "SELECT GROUP_CONCAT(LuEStVeranlagungSteuer ORDER BY"
                                    " LuEStVeranlagungId) FROM LuEStVeranlagung")
                                .at(0)
                                .at(0)
                                .value_or("");

  // The recalculation opened every kind without marking again: later passes find nothing.
  for (int pass = 0; pass < 3; ++pass) {
    std::remove(TraceFileName().c_str());
    worker_->RunPass();
    EXPECT_EQ(Writes(), 0) << pass << Trace();
    EXPECT_EQ(Marked(), 0) << pass;
  }
  // Nor does the next day, when no interest date has come.
  SetFixedNow(EncodeDateTime(2010, 1, 16, 10, 0, 0, 0));
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Db().Query("SELECT GROUP_CONCAT(LuEStVeranlagungSteuer ORDER BY LuEStVeranlagungId)"
                       " FROM LuEStVeranlagung")
                .at(0)
                .at(0)
                .value_or(""),
            taxes);
}

}  // namespace
