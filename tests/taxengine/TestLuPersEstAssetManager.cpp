// The asset manager against holdings in MariaDB. Besides the securities holdings of the system,
// the tests register small kinds of their own under two of the names the manager asks for (bank
// deposits and property shares): each reads the amounts of a test table, one row per person,
// position, year and amount.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/LuPersAssets.h"
#include "framework/CDbReadAhead.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestStubHolding.h"

namespace {

class TestHolding : public StubHolding {
 public:
  TestHolding(int kind, LuTaxPositionSet positions)
      : StubHolding("TstHolding"), kind_(kind), positions_(positions) {}

  void GetTaxPositions(LuTaxPositionSet& positions) override { positions = positions_; }
  int GetAssetType(bool& capitalAsset) override {
    capitalAsset = false;
    return kind_;
  }

  void RestrictToPerson(int personId, bool /*flag*/) override {
    ClearRestrictions();
    Stmt->SetLiteral("Val_TstHoldingKind", Variant(kind_));
    Stmt->AddCondition("TstHoldingKind", "=", "Val_TstHoldingKind");
    Stmt->SetLiteral("Val_TstHoldingPersId", Variant(personId));
    Stmt->AddCondition("TstHoldingPersId", "=", "Val_TstHoldingPersId");
  }

  double GetTaxValue(int position, int year) override {
    double sum = 0;
    if (!Active()) return sum;
    for (First(); !Eof(); Next()) {
      if (FieldByName("TstHoldingPos").AsInteger() == position &&
          FieldByName("TstHoldingJahr").AsInteger() == year) {
        sum += FieldByName("TstHoldingBetrag").AsFloat();
      }
    }
    return sum;
  }

 private:
  int kind_;
  LuTaxPositionSet positions_;
};

LuTaxPositionSet Positions(std::initializer_list<int> numbers) {
  LuTaxPositionSet set;
  for (int n : numbers) set.set(static_cast<size_t>(n));
  return set;
}

// Persons 7 and 8; bank deposits supply 5 and 39, property shares 5 and 6.
class AssetManagerTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() {
    SetUpSuite("assetmgr");
    if (!db_) return;
    Db().Execute(
        "CREATE TABLE TstHolding (TstHoldingId INT NOT NULL PRIMARY KEY, TstHoldingKind INT NOT "
        "NULL, TstHoldingPersId INT NOT NULL, TstHoldingPos INT NOT NULL, TstHoldingJahr INT NOT "
        "NULL, TstHoldingBetrag DOUBLE NULL)");
  }

  void SetUp() override {
    DomainFixture::SetUp();
    if (IsSkipped() || HasFailure()) return;
    // Both kinds read the same table; each sees only its own rows through its kind column.
    RegisterDbTableClass("LuPersBankanlage", [] { return MakeKind(1, {5, 39}); });
    RegisterDbTableClass("LuPersImmobilie", [] { return MakeKind(2, {5, 6}); });
    Db().Execute("DELETE FROM TstHolding");
    Db().Execute(
        "INSERT INTO TstHolding VALUES (1, 1, 7, 5, 2009, 100), (2, 1, 7, 5, 2009, 20.5), "
        "(3, 2, 7, 5, 2009, 1000), (4, 1, 7, 39, 2009, 300), (5, 2, 7, 6, 2009, -250), "
        "(6, 1, 7, 5, 2008, 77), (7, 1, 8, 5, 2009, 9), (8, 2, 8, 6, 2009, 40)");
  }

  void TearDown() override {
    UnregisterDbTableClass("LuPersBankanlage");
    UnregisterDbTableClass("LuPersImmobilie");
    LuRegisterTableClasses();
    DomainFixture::TearDown();
  }

  static std::unique_ptr<CDbTable> MakeKind(int kind, std::initializer_list<int> positions) {
    return std::make_unique<TestHolding>(kind, Positions(positions));
  }

  // How often a kind was opened for a person: its SELECTs in the trace.
  static int Opened(int kind, int person) {
    return CountOccurrences("WHERE TstHolding.TstHoldingKind = " + std::to_string(kind) +
                                " AND TstHolding.TstHoldingPersId = " + std::to_string(person),
                            Trace());
  }
};

TEST_F(AssetManagerTest, SumsTheKindsThatSupplyThePosition) {
  LuPersEstAssetManager manager;
  manager.SetPerson(0);
  manager.SetPerson(7);
  struct Case {
    int Position;
    int Year;
    double Expected;
  };
  const Case cases[] = {
      {5, 2009, 1120.5},  // both kinds, two rows of one
      {39, 2009, 300},    // bank deposits only
      {6, 2009, -250},    // property shares only, signed
      {5, 2008, 77},      // the year's rows only
      {5, 2010, 0},       // no row that year
      {7, 2009, 0},       // supplied by no kind
      {255, 2009, 0},     // the last number of a set
      {256, 2009, 0},     // beyond every set
      {-1, 2009, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(manager.GetTaxValue(c.Position, c.Year), c.Expected)
        << c.Position << "/" << c.Year;
  }
  manager.SetPerson(0);
  manager.SetPerson(8);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(5, 2009), 9);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(6, 2009), 40);
}

TEST_F(AssetManagerTest, WithoutRegisteredKindsEverySumIsZero) {
  for (const std::string& kind : LuPersEstAssetManager::KindClassNames()) {
    UnregisterDbTableClass(kind);
  }
  LuPersEstAssetManager manager;
  manager.SetPerson(7);
  EXPECT_EQ(manager.GetTaxValue(5, 2009), 0);
  EXPECT_EQ(manager.GetTaxValue(39, 2009), 0);
  EXPECT_EQ(Trace(), "");
}

TEST_F(AssetManagerTest, OpensAKindOnlyForAPositionItSupplies) {
  LuPersEstAssetManager manager;
  manager.SetPerson(0);
  manager.SetPerson(7);
  manager.GetTaxValue(39, 2009);
  EXPECT_EQ(Opened(1, 7), 1);
  EXPECT_EQ(Opened(2, 7), 0);
  // All columns, blobs included, restricted to the person by the kind itself; its rows came with
  // the other kinds' in one read ahead.
  EXPECT_EQ(
      CountOccurrences(
          "SELECT TstHolding.TstHoldingId as TstHoldingId,TstHolding.TstHoldingKind as "
          "TstHoldingKind,TstHolding.TstHoldingPersId as TstHoldingPersId,TstHolding.TstHoldingPos "
          "as TstHoldingPos,TstHolding.TstHoldingJahr as "
          "TstHoldingJahr,TstHolding.TstHoldingBetrag "
          "as TstHoldingBetrag \r\nFROM TstHolding TstHolding\r\nWHERE TstHolding.TstHoldingKind = "
          "1 AND TstHolding.TstHoldingPersId = 7\r\n\r\n" +
              std::string(CDbReadAhead::kServedTraceLine),
          Trace()),
      1)
      << Trace();
  // Without a person nothing is opened.
  LuPersEstAssetManager none;
  ClearTrace();
  EXPECT_EQ(none.GetTaxValue(5, 2009), 0);
  EXPECT_EQ(Trace(), "");
}

TEST_F(AssetManagerTest, OpensEachKindOncePerPersonPerRecalculation) {
  LuPersEstAssetManager manager;
  // A recalculation of two persons: each kind is opened once for each.
  for (int person : {7, 8}) {
    manager.SetPerson(0);
    manager.SetPerson(person);
    for (int position : {5, 6, 39, 5, 6}) manager.GetTaxValue(position, 2009);
  }
  for (int kind : {1, 2}) {
    EXPECT_EQ(Opened(kind, 7), 1) << kind;
    EXPECT_EQ(Opened(kind, 8), 1) << kind;
  }

  // The holdings change; the next recalculation of the last person reads them anew.
  Db().Execute("UPDATE TstHolding SET TstHoldingBetrag = 50 WHERE TstHoldingId = 7");
  Db().Execute("INSERT INTO TstHolding VALUES (9, 2, 8, 5, 2009, 1)");
  ClearTrace();
  manager.SetPerson(0);
  manager.SetPerson(8);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(5, 2009), 51);
  EXPECT_EQ(manager.GetTaxValue(6, 2009), 40);
  EXPECT_EQ(Opened(1, 8), 1);
  EXPECT_EQ(Opened(2, 8), 1);

  // Moving to another person without starting anew reopens as well.
  ClearTrace();
  manager.SetPerson(7);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(39, 2009), 300);
  EXPECT_EQ(Opened(1, 7), 1);
}

// The securities holdings of a person supply positions 5 (up to 2008) and 39 beside the other
// kinds.
TEST_F(AssetManagerTest, TheSecuritiesHoldingsOfThePersonAddTheirCapitalIncome) {
  Db().Execute(
      "DELETE FROM LuPersWertpapierUmsatz; DELETE FROM LuPersWertpapier;"
      "DELETE FROM LuWertpapier; DELETE FROM LuPersKto;"
      "INSERT INTO LuWertpapier (LuWPId, LuWPBez, LuWPWhrgId) VALUES (1, 'Fonds', 1);"
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoTypId) VALUES"
      " (70, 7, 2), (80, 8, 2), (71, 7, 3);"
      "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId) VALUES"
      " (700, 70, 1), (701, 71, 1), (800, 80, 1);"
      "INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId,"
      " LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzBetrag, LuPersWPUmsatzSteuer) VALUES"
      " (1, 700, '2009-05-01', 4, 40, 2), (2, 700, '2008-05-01', 2, 100, 3),"
      " (3, 701, '2009-05-01', 4, 1000, 0),"  // not in a depot
      " (4, 800, '2009-05-01', 4, 9, 0)");
  LuPersEstAssetManager manager;
  manager.SetPerson(0);
  manager.SetPerson(7);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(39, 2009), 300 + 42);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(5, 2008), 77 + 3);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(5, 2009), 1120.5);
  manager.SetPerson(0);
  manager.SetPerson(8);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(39, 2009), 9);
}

}  // namespace
