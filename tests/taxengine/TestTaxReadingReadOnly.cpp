// Reading the tax values of the holdings that generate rows themselves (the running accounts'
// postings, the securities' savings transactions) sends no write, even where rows are due: they
// are written by the holdings' catch-up step alone, the one the asset manager runs for each kind
// it opens, and that step writes exactly what a program's walk over the same holdings writes. The
// values read after it are the income of the rows it left.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/LuPersAssets.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

constexpr int kPerson = 10;

class TaxReadingTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("taxread"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SetFixedNow(EncodeDateTime(2009, 7, 15, 10, 0, 0, 0));
    PlantHoldings();
    connection_ = GetAppManager()->Connection.get();
    connection_->SetStatementTrace([this](std::string_view sql) { sent_.emplace_back(sql); });
  }

  void TearDown() override {
    if (connection_ != nullptr) connection_->SetStatementTrace(nullptr);
    DomainFixture::TearDown();
  }

  // Person 10 with two deposits, a building-savings contract and two securities holdings, none
  // brought up to date since January: the deposits owe quarterly interest (the second also monthly
  // instalments of 300), the contract its interest of 15 March, the securities their monthly
  // savings purchases (the first has a dividend of 20 with 5 tax). The assessment of 2009 is not
  // marked.
  static void PlantHoldings() {
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlageKond;"
        "DELETE FROM LuPersBankanlage; DELETE FROM LuPersBSVUmsatz; DELETE FROM LuPersBSV;"
        "DELETE FROM LuPersWertpapierUmsatz; DELETE FROM LuPersWertpapier;"
        "DELETE FROM LuWertpapierKurs; DELETE FROM LuWertpapier; DELETE FROM LuWPArt;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersKto; DELETE FROM LuPersBez;"
        "DELETE FROM LuPerson;"
        "DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES (2, 'PrmEstAutoGen', "
        "'1');"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber');"
        "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
        " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (900, 2009, 0, 1);"
        "INSERT INTO LuPersEStVeranlagung VALUES (900, 900, 10);"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoEroeffnung,"
        " LuPersKtoFremd, LuPersKtoTypId) VALUES (100, 10, 'K-100', '2009-01-01', 0, 3),"
        " (101, 10, 'K-101', '2009-01-01', 0, 3), (500, 10, 'B-500', '2009-01-01', 0, 5),"
        " (102, 10, 'D-102', '2009-01-01', 0, 2);"
        "INSERT INTO LuWPArt VALUES (1, 'Rentenfonds', 1, 0);"
        "INSERT INTO LuWertpapier (LuWPId, LuWPBez, LuWPArtId, LuWPWhrgId, LuWPRisikoklasseId,"
        " LuWPZinssatz) VALUES (1, 'Rente EUR', 1, 1, 2, 3.5);"
        "INSERT INTO LuWertpapierKurs VALUES (1, 1, '2009-01-01', 48, 50, NULL);"
        "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId,"
        " LuPersWPSparIntervall, LuPersWPBeginn, LuPersWPEnde, LuPersWPZahlungsdatum,"
        " LuPersWPZahlungsTag, LuPersWPSparbetrag, LuPersWPAusgabeaufschlag, LuPersWPGenUmsaetze)"
        " VALUES (1, 102, 1, 2, '2009-01-01', NULL, '2009-01-31', 31, 100, 5, 1),"
        " (2, 102, 1, 2, '2009-01-01', NULL, '2009-03-15', 15, 100, 5, 1);"
        "INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId,"
        " LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzAnteile, LuPersWPUmsatzBetrag,"
        " LuPersWPUmsatzAnteileNeu, LuPersWPUmsatzBetragNeu, LuPersWPUmsatzSteuer,"
        " LuPersWPUmsatzBenutzerDef, LuPersWPUmsatzSparrate) VALUES"
        " (1, 1, '2009-01-10', 4, NULL, 20, 0, 0, 5, 1, 0);"
        "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
        " LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum,"
        " LuPersBankAnlZinsTag, LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall,"
        " LuPersBankAnlSpardatum, LuPersBankAnlSparTag) VALUES"
        " (1, 100, 1, 0, 3, '2009-03-31', 31, NULL, NULL, NULL, NULL),"
        " (2, 101, 1, 1, 3, '2009-03-31', 31, 300, 2, '2009-02-01', 1);"
        "INSERT INTO LuPersBankanlageUmsatz VALUES (1, 1, '2009-01-01', 10000, 10000, 2, 0, 0, 1),"
        " (2, 2, '2009-01-05', 100, 100, 2, 0, 0, 1);"
        "INSERT INTO LuPersBankanlageKond VALUES (1, 1, '2009-01-01', NULL, 3),"
        " (2, 2, '2009-01-01', NULL, 2);"
        "INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg, LuPersBSVHabensatz,"
        " LuPersBSVGenZins, LuPersBSVZinsdatum) VALUES (1, 500, 1, 3.0, 1, '2009-03-15');"
        "INSERT INTO LuPersBSVUmsatz VALUES (1, 1, '2009-01-01', 1000, 1000, 2, 0, 0, 1);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'LuPersBank%'"
        " OR BsNumberIncName LIKE 'LuPersBSV%' OR BsNumberIncName LIKE 'LuPersW%'"
        " OR BsNumberIncName LIKE '%Veranlagung'");
  }

  // Everything the holdings' writes can reach: the generated rows, the holdings' next dates, the
  // person's assessments with their marks.
  static std::string Stored() {
    std::string text;
    for (const char* table : {"LuPersBankanlageUmsatz", "LuPersBankanlage", "LuPersBSVUmsatz",
                              "LuPersBSV", "LuPersWertpapierUmsatz", "LuPersWertpapier"}) {
      text += Dump("SELECT * FROM " + std::string(table) + " ORDER BY 1");
    }
    return text + Dump(
                      "SELECT LuEStVeranlagungId, LuEStVeranlagungJahr, LuEStVeranlagungGeaendert"
                      " FROM LuEStVeranlagung ORDER BY 1");
  }
  static std::string Dump(const std::string& sql) {
    std::string text;
    for (const auto& row : Db().Query(sql)) {
      for (const auto& cell : row) text += cell.value_or("NULL") + "|";
      text += "\n";
    }
    return text + "--\n";
  }

  // The income of positions 5 and 39 that the stored rows bring in the year: of the kind's rows,
  // or of all kinds'.
  static double StoredIncome(int year, const std::string& kind = "") {
    const std::string y = std::to_string(year);
    const std::string deposits =
        "SELECT LuPersBankAnlUmsatzBetrag a FROM LuPersBankanlageUmsatz WHERE"
        " LuPersBankAnlUmsatzBez IN (4, 7) AND YEAR(LuPersBankAnlUmsatzDatum) = " +
        y;
    const std::string contracts =
        "SELECT LuPersBSVUmsatzBetrag a FROM LuPersBSVUmsatz WHERE LuPersBSVUmsatzBez IN (4, 7)"
        " AND YEAR(LuPersBSVUmsatzDatum) = " +
        y;
    const std::string securities =
        "SELECT CASE WHEN LuPersWPUmsatzBez IN (4, 7) THEN COALESCE(LuPersWPUmsatzBetrag, 0)"
        " ELSE 0 END + COALESCE(LuPersWPUmsatzSteuer, 0) a FROM LuPersWertpapierUmsatz WHERE"
        " LuPersWPUmsatzBez IN (2, 4, 6, 7) AND YEAR(LuPersWPUmsatzDatum) = " +
        y;
    std::string rows = deposits + " UNION ALL " + contracts + " UNION ALL " + securities;
    if (kind == "LuPersBankanlage") rows = deposits;
    if (kind == "LuPersBSV") rows = contracts;
    if (kind == "LuPersWertpapier") rows = securities;
    return std::stod(Db().Scalar("SELECT COALESCE(SUM(a), 0) FROM (" + rows + ") t").value_or("0"));
  }

  // The writes among the statements sent since the last call, which forgets them.
  std::vector<std::string> TakeWrites() {
    std::vector<std::string> writes;
    for (const std::string& sql : sent_) {
      std::string verb;
      for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c)) && verb.empty()) continue;
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      if (verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "REPLACE") {
        writes.push_back(sql);
      }
    }
    sent_.clear();
    return writes;
  }

  TSQLConnection* connection_ = nullptr;
  std::vector<std::string> sent_;
};

// The kinds that generate rows, as the asset manager makes them and as a program does.
const char* const kKinds[] = {"LuPersWertpapier", "LuPersBankanlage", "LuPersBSV"};

TEST_F(TaxReadingTest, ReadingTheTaxValuesWritesNothingThoughPostingsAreDue) {
  const std::string before = Stored();
  for (const bool taxValuesOnly : {true, false}) {
    for (const char* name : kKinds) {
      SCOPED_TRACE(std::string(name) +
                   (taxValuesOnly ? " serving the tax values" : " of a program"));
      std::unique_ptr<CDbTable> object = CreateDbTableByClassName(name);
      auto* asset = dynamic_cast<LuPersAssetBasis*>(object.get());
      ASSERT_NE(asset, nullptr);
      asset->SetTaxValuesOnly(taxValuesOnly);
      asset->AddAllFieldsToStmt(taxValuesOnly);
      // A program's object catches up the row it opens on; the second deposit stays due until
      // its row becomes current, which the tax reading's walk makes it.
      asset->OpenForPerson(kPerson, false);
      if (taxValuesOnly) {
        EXPECT_EQ(TakeWrites(), std::vector<std::string>());
      }
      const std::string opened = Stored();
      TakeWrites();
      LuTaxPositionSet positions;
      asset->GetTaxPositions(positions);
      for (const int year : {2008, 2009}) {
        LuTaxValues values{};
        asset->GetTaxValues(positions, year, values);
        EXPECT_NEAR(values[year <= 2008 ? 5 : 39], StoredIncome(year, name), 1e-9) << year;
        EXPECT_EQ(asset->GetTaxValue(39, year), values[39]) << year;
      }
      EXPECT_EQ(TakeWrites(), std::vector<std::string>());
      EXPECT_EQ(Stored(), opened);
      FreeDbTable(object);
    }
    PlantHoldings();
  }
  EXPECT_EQ(Stored(), before);
}

TEST_F(TaxReadingTest, TheCatchUpStepWritesWhatAProgramsWalkWritesAndTheValuesFollowIt) {
  // A program walks the person's holdings: each row catches up as it becomes current.
  for (const char* name : kKinds) {
    std::unique_ptr<CDbTable> object = CreateDbTableByClassName(name);
    object->AddAllFieldsToStmt(false);
    object->Reopen();
    for (object->First(); !object->Eof(); object->Next()) {
    }
    FreeDbTable(object);
  }
  const std::string walked = Stored();
  const double interest = StoredIncome(2009);
  PlantHoldings();
  ASSERT_NE(Stored(), walked);
  ASSERT_GT(interest, StoredIncome(2009));

  // The asset manager's catch-up step writes the same rows, dates and marks.
  LuPersEstAssetManager manager;
  manager.SetPerson(0);
  manager.SetPerson(kPerson);
  TakeWrites();
  const double value = manager.GetTaxValue(39, 2009);
  EXPECT_FALSE(TakeWrites().empty());
  EXPECT_EQ(Stored(), walked);
  EXPECT_NEAR(value, interest, 1e-9);
  // Another year of the same recalculation reads again and writes nothing.
  EXPECT_EQ(manager.GetTaxValue(5, 2008), 0);
  EXPECT_EQ(manager.GetTaxValue(39, 2009), value);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>());

  // The step of an object that serves only the tax values, alone: it writes, the reading not.
  PlantHoldings();
  for (const char* name : kKinds) {
    SCOPED_TRACE(name);
    std::unique_ptr<CDbTable> object = CreateDbTableByClassName(name);
    auto* asset = dynamic_cast<LuPersAssetBasis*>(object.get());
    ASSERT_NE(asset, nullptr);
    asset->SetTaxValuesOnly(true);
    asset->AddAllFieldsToStmt(true);
    asset->OpenForPerson(kPerson, false);
    TakeWrites();
    asset->CatchUp();
    EXPECT_FALSE(TakeWrites().empty());
    LuTaxValues values{};
    LuTaxPositionSet positions;
    asset->GetTaxPositions(positions);
    asset->GetTaxValues(positions, 2009, values);
    EXPECT_EQ(TakeWrites(), std::vector<std::string>());
    FreeDbTable(object);
  }
  EXPECT_EQ(Stored(), walked);
}

}  // namespace
