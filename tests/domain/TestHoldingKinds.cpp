// The catalogue of holding kinds (LuBeteiligungsArt) as a fresh database has it: every kind that a
// holding reports names the class of that holding and a caption, so that a contract-end follow-up
// says what kind of holding ends and a loan's repayment vehicle shows its kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "domain/LuPersBankanlagen.h"
#include "framework/CDbTableColumns.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class HoldingKindsFixture : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lukinds"); }
};

TEST_F(HoldingKindsFixture, EachKindNamesTheClassWhoseHoldingsReportIt) {
  // Ordered by key so the comparison below does not depend on the order the server returns rows;
  // every cell comes back as text.
  const Rows kinds = Db().Query(
      "SELECT LuBetTypId, LuBetTypBez, LuBetTypClsName FROM LuBeteiligungsArt ORDER BY 1");
  // The catalogue a fresh database has; the keys are not consecutive, so a kind's key cannot be
  // taken as its position in the list.
  EXPECT_EQ(kinds, (Rows{{"2", "Kredit", "LuPersKredit"},
                         {"3", "Wertpapiere", "LuPersWertpapier"},
                         {"4", "Bankanlage", "LuPersBankanlage"},
                         {"7", "Bausparvertrag", "LuPersBSV"},
                         {"8", "Versicherung", "LuPersVersicherung"},
                         {"9", "Immobilie", "LuPersImmobilie"},
                         {"10", "Sonstige Einnahmen und Ausgaben", "LuPersEASonst"},
                         {"11", "Geschlossener Fonds", "LuPersGFonds"}}));
  for (const auto& kind : kinds) {
    const std::string className = kind[2].value_or("");
    SCOPED_TRACE(className);
    // An unknown class name also fails the check below: a dynamic_cast of a null pointer gives
    // null.
    std::unique_ptr<CDbTable> object = CreateDbTableByClassName(className);
    auto* holding = dynamic_cast<LuPersAssetBasis*>(object.get());
    ASSERT_NE(holding, nullptr);
    bool capital = false;
    // The key is compared as text, the form in which the query returned it.
    EXPECT_EQ(std::to_string(holding->GetAssetType(capital)), kind[0].value_or(""));
    // The caption function must give, for the same key, the caption the catalogue row holds.
    EXPECT_EQ(LuBeteiligungsArtBez(std::stoi(kind[0].value_or("0"))), kind[1].value_or(""));
  }
}

TEST_F(HoldingKindsFixture, AContractEndFollowUpNamesTheKindOfTheHolding) {
  // Switches on follow-ups for contract ends; the post below is expected to write exactly one.
  SetOption("PrmWVLVertragEnde", "1");
  SetOption("PrmWVLVertragDays", "30");
  // Leaves one person, one account of type 3 and one deposit, so the reopen below holds only
  // deposit 1 and the follow-up table holds only what its post writes.
  Db().Execute(
      "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersBankanlage; DELETE FROM LuPersKto;"
      "DELETE FROM LuPerson;"
      "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber');"
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoFremd,"
      " LuPersKtoTypId) VALUES (100, 10, 'K-100', 0, 3);"
      "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg)"
      " VALUES (1, 100, 1)");
  LuPersBankanlage deposit;
  deposit.AddAllFieldsToStmt(false);
  deposit.Reopen();
  deposit.Edit();
  deposit.FieldByName("LuPersBankAnlFaellig")
      .SetValue(Variant::FromDateTime(EncodeDate(2030, 6, 30)));
  deposit.Post();
  // Kind 4 is the deposit's key in the catalogue, and the account's number fills the number line.
  // The caption line stays empty because the inserted deposit row sets no caption.
  EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLBetTyp, LuBenutzerWVLText FROM LuBenutzerWVL"),
            (Rows{{"4",
                   "Ablaufdatum: 30.06.2030\r\nAnlageform: Bankanlage\r\nNr.: K-100\r\n"
                   "Bezeichnung: "}}));
}

}  // namespace
