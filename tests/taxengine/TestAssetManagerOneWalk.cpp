// The holdings answer all positions of a person and year from one walk over their rows: the
// amounts are those of each position asked alone (a loan's interest split over the payouts'
// positions, a fund's loans over the tax results' positions), and the asset manager reads a
// person's holdings once per recalculation, however many positions it is asked for, without the
// details that only show figures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "framework/CDbObjects.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

constexpr int kPerson = 7;

class AssetManagerOneWalkTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() {
    SetUpSuite("assetwalk");
    if (!TestDatabaseAnswers()) return;
    // Policies: 1 the person's own with payouts at 5 and 39 and a loan; 2 an annuity; 3 another
    // holder's with the person entitled; 4 the person's with another entitled (counts nothing).
    // Other income: a pension at 7 and an expense at 10 of part of the year. Fund shares: one
    // with results at 2 and 6 and a loan, one with a result at 6.
    Db().Execute(
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId) "
        "VALUES (40, 7, 0, 4);"
        "INSERT INTO LuPersKredit VALUES (1, 40, 1, NULL, 20000, 0, 0), "
        "(2, 40, 1, NULL, 30000, 0, 0);"
        "INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId, "
        "LuPersKrUmsatzDatum, LuPersKrUmsatzStErg) VALUES (1, 1, '2009-12-31', 100), "
        "(2, 2, '2009-12-31', 250), (3, 1, '2008-12-31', 90);"
        "INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, "
        "LuPersVersPersIdBerechtigt, LuPersVersWhrgId, LuPersVersBeginn, LuPersVersEnde, "
        "LuPersVersBeitrag, LuPersVersBeitragIntervall, LuPersVersBeitragStl, "
        "LuPersVersEstPosBeitrag, LuPersVersRentenvertrag) VALUES "
        "(1, 7, NULL, 1, '2005-01-01', '2015-12-31', 100, 2, 40, 36, 0), "
        "(2, 7, NULL, 1, '2005-01-01', '2015-12-31', 100, 2, 100, 24, 1), "
        "(3, 8, 7, 1, '2005-01-01', '2015-12-31', 100, 2, 50, 26, 0), "
        "(4, 7, 9, 1, '2005-01-01', '2015-12-31', 100, 2, 50, 25, 0);"
        "INSERT INTO LuPersVersicherungAusz VALUES (1, 1, '2009-08-01', 5000, 800, 0), "
        "(2, 1, '2009-09-01', 1000, 300, 1), (3, 1, '2008-08-01', 900, 500, 0), "
        "(4, 2, '2009-10-01', 1200, 1200, 0), (5, 3, '2009-11-01', 2000, 700, 0), "
        "(6, 4, '2009-11-01', 2000, 900, 0);"
        "INSERT INTO LuPersVersZuPersKredit VALUES (1, 1, 1);"
        "INSERT INTO LuEASonstGruppe VALUES (1, 'Rente', 1, 1), (2, 'Unterhalt', 2, 0);"
        "INSERT INTO LuPersEASonst VALUES "
        "(1, 7, 1, 7, 'Betriebsrente', '2009-01-01', NULL, 100, 12, 0, NULL, NULL, 100, 1), "
        "(2, 7, 2, 10, 'Unterhalt', '2009-03-01', '2009-12-31', 100, 12, 0, NULL, NULL, 50, 1);"
        "INSERT INTO LuGFondsArt VALUES (1, 'Energie');"
        "INSERT INTO LuGFonds (LuGFondsId, LuGFondsBez, LuGFondsEnde, LuGFondsRisikoklasseId, "
        "LuGFondsWhrgId, LuGFondsArtId, LuGFondsTeilverkauf) VALUES "
        "(1, 'Windpark Nord', 2030, 3, 1, 1, 0);"
        "INSERT INTO LuPersGFonds VALUES (1, 7, 1, '2009-01-01', 10000, 0), "
        "(2, 7, 1, '2008-01-01', 5000, 0);"
        "INSERT INTO LuPersGFondsStErg (LuPersGFStErgId, LuPersGFStErgPersGFId, "
        "LuPersGFStErgDatum, LuPersGFStErgEstPos, LuPersGFStErgSoll) VALUES "
        "(1, 1, '2009-06-30', 2, 1500), (2, 1, '2009-12-31', 6, 500), "
        "(3, 1, '2009-12-31', 2, -300), (4, 2, '2009-12-31', 6, 700), "
        "(5, 2, '2008-12-31', 2, 100);"
        "INSERT INTO LuPersGFondsZuPersKredit VALUES (1, 1, 2)");
  }

  // Every position of the kind asked at once and each asked alone agree to the last bit.
  static void ExpectOneWalkAgrees(const std::string& className, int year) {
    SCOPED_TRACE(className + " " + std::to_string(year));
    std::unique_ptr<CDbTable> object = CreateDbTableByClassName(className);
    auto* asset = dynamic_cast<LuPersAssetBasis*>(object.get());
    ASSERT_NE(asset, nullptr);
    asset->AddAllFieldsToStmt(true);
    asset->OpenForPerson(kPerson, false);
    LuTaxPositionSet positions;
    asset->GetTaxPositions(positions);
    LuTaxValues all{};
    asset->GetTaxValues(positions, year, all);
    for (size_t n = 0; n < positions.size(); ++n) {
      if (!positions.test(n)) continue;
      EXPECT_EQ(all[n], asset->GetTaxValue(static_cast<int>(n), year)) << n;
    }
    FreeDbTable(object);
  }
};

TEST_F(AssetManagerOneWalkTest, EachPositionGetsWhatItGetsAlone) {
  for (const std::string& name : LuPersEstAssetManager::KindClassNames()) {
    for (int year : {2008, 2009, 2010}) ExpectOneWalkAgrees(name, year);
  }
}

TEST_F(AssetManagerOneWalkTest, SumsOfThePersonsHoldings) {
  struct Case {
    int Position;
    double Expected;
  };
  const Case cases[] = {
      // The own policy's payouts less its loan's 100 spread by the payouts, and the entitled
      // policy's payout at 39.
      {5, 300 - 100.0 * 300 / 1100},
      {39, 800 - 100.0 * 800 / 1100 + 700},
      {7, 1200 + 1200},  // the annuity and the pension
      {36, 480},         // 40 % of twelve premiums of 100
      {24, 1200},        // the annuity's premiums in full
      {26, 600},         // the entitled person's half
      {25, 0},           // another is entitled: the holder gets nothing
      {10, -100.0 * 12 * 306 / 365 * 50 / 100},
      // The fund's results less the loan's 250 by their part of the year's 1,700.
      {2, 1200 - 250.0 * 1200 / 1700},
      {6, 500 - 250.0 * 500 / 1700 + 700},
  };
  // Alone, and within a pass whose cache keeps the catalogues (the groups of other income).
  for (const bool pass : {false, true}) {
    SCOPED_TRACE(pass ? "in a pass" : "alone");
    std::unique_ptr<LuPassCache> cache = pass ? std::make_unique<LuPassCache>() : nullptr;
    LuPersEstAssetManager manager;
    manager.SetPerson(0);
    manager.SetPerson(kPerson);
    for (const Case& c : cases) {
      EXPECT_NEAR(manager.GetTaxValue(c.Position, 2009), c.Expected, 1e-9) << c.Position;
    }
  }
}

TEST_F(AssetManagerOneWalkTest, ALaterRecalculationOfThePersonSeesChangedDetails) {
  struct Case {
    const char* What;
    const char* Change;
    const char* Undo;
    int Position;
    double Delta;
  };
  const Case cases[] = {
      {"a payout of the policy the person is entitled to",
       "UPDATE LuPersVersicherungAusz SET LuPersVersAuszStl = 800 WHERE LuPersVersAuszId = 5",
       "UPDATE LuPersVersicherungAusz SET LuPersVersAuszStl = 700 WHERE LuPersVersAuszId = 5", 39,
       100},
      {"a fund share's tax result",
       "UPDATE LuPersGFondsStErg SET LuPersGFStErgSoll = 710 WHERE LuPersGFStErgId = 4",
       "UPDATE LuPersGFondsStErg SET LuPersGFStErgSoll = 700 WHERE LuPersGFStErgId = 4", 6, 10},
      {"the tax amount of a loan that finances a fund share",
       "UPDATE LuPersKreditUmsatz SET LuPersKrUmsatzStErg = 350 WHERE LuPersKrUmsatzId = 2",
       "UPDATE LuPersKreditUmsatz SET LuPersKrUmsatzStErg = 250 WHERE LuPersKrUmsatzId = 2", 2,
       -100.0 * 1200 / 1700},
  };
  LuPersEstAssetManager manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    manager.SetPerson(0);
    manager.SetPerson(kPerson);
    const double before = manager.GetTaxValue(c.Position, 2009);
    Db().Execute(c.Change);
    manager.SetPerson(0);
    manager.SetPerson(kPerson);
    const double after = manager.GetTaxValue(c.Position, 2009);
    Db().Execute(c.Undo);
    EXPECT_NEAR(after - before, c.Delta, 1e-9);
  }
}

TEST_F(AssetManagerOneWalkTest, WithinAPassTheGroupsAreReadOnce) {
  LuPassCache cache;
  LuPersEstAssetManager manager;
  for (int round = 0; round < 2; ++round) {
    ClearTrace();
    manager.SetPerson(0);
    manager.SetPerson(kPerson);
    for (int position = 0; position < 256; ++position) manager.GetTaxValue(position, 2009);
    EXPECT_EQ(CountOccurrences("FROM LuEASonstGruppe", Trace()), round == 0 ? 1 : 0) << round;
  }
}

TEST_F(AssetManagerOneWalkTest, HoldingsAreReadOncePerRecalculation) {
  LuPersEstAssetManager manager;
  // A first round makes the objects the holdings create on first use, a second one learns the
  // columns of their statements for reading them ahead.
  for (int round = 0; round < 2; ++round) {
    manager.SetPerson(0);
    manager.SetPerson(kPerson);
    for (int position = 0; position < 256; ++position) manager.GetTaxValue(position, 2009);
  }
  // Each kind asked for one position it supplies: what reading the holdings costs.
  manager.SetPerson(0);
  manager.SetPerson(kPerson);
  uint64_t before = SqlStatementCount();
  for (int position : {5, 6, 7}) manager.GetTaxValue(position, 2009);
  const uint64_t oneEach = SqlStatementCount() - before;
  EXPECT_GT(oneEach, 0u);
  // Every position: no statement more.
  manager.SetPerson(0);
  manager.SetPerson(kPerson);
  before = SqlStatementCount();
  ClearTrace();
  for (int position = 0; position < 256; ++position) manager.GetTaxValue(position, 2009);
  EXPECT_EQ(SqlStatementCount() - before, oneEach);
  // The views and sums that only show (surrender values, a loan's current state and sums) are
  // not read for tax values.
  const std::string trace = Trace();
  for (const char* shown : {"LuVwAktuellerPersVersRKWIstStand", "LuVwAktuellerPersKrUmsatz",
                            "LuPersKrUmsatzSumZins", "LuPersKrUmsatzSumZhlg"}) {
    EXPECT_EQ(trace.find(shown), std::string::npos) << shown;
  }
  // Asked again within the recalculation: nothing is read.
  before = SqlStatementCount();
  for (int position = 0; position < 256; ++position) manager.GetTaxValue(position, 2009);
  EXPECT_EQ(SqlStatementCount() - before, 0u);
}

}  // namespace
