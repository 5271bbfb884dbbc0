// What deleting a holding, a property or a fund through its table object leaves behind: the rows
// that belong to it alone go with it (a securities holding's transactions, a loan's schedule,
// conditions, repayment vehicles and collateral, a deposit's or contract's postings and rates,
// a property's yearly rows, a share's loan links and figures, a fund's own figures and
// documents); the shares of a property or fund stay with their own rows, and rows that only
// name a deleted holding (a share's link to a deleted loan, a holding's security) stay as well.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

class HoldingDeletesFixture : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("ludelete"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersWertpapier; DELETE FROM LuWertpapier; DELETE FROM LuPersKredit;"
        "DELETE FROM LuPersImmobilie; DELETE FROM LuImmobilie; DELETE FROM LuPersGFonds;"
        "DELETE FROM LuGFonds; DELETE FROM LuPersBankanlage; DELETE FROM LuPersBSV;"
        "DELETE FROM LuPersImmoZuPersKredit; DELETE FROM LuPersGFondsZuPersKredit;"
        "DELETE FROM LuPersKto; DELETE FROM LuPerson;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber');"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId)"
        " VALUES (2, 10, 0, 2), (3, 10, 0, 3), (4, 10, 0, 4), (5, 10, 0, 5);"
        // A security in a depot with two transactions.
        "INSERT INTO LuWertpapier (LuWPId, LuWPBez) VALUES (1, 'Rentenfonds');"
        "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId) VALUES (1, 2, 1);"
        "INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId)"
        " VALUES (1, 1), (2, 1);"
        // A loan with its schedule, a condition, a repayment vehicle and collateral.
        "INSERT INTO LuPersKredit (LuPersKreditId, LuPersKreditKtoId) VALUES (1, 4);"
        "INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId) VALUES (1, 1), (2, "
        "1);"
        "INSERT INTO LuPersKreditZhlgKond (LuPersKrZhlgKondId, LuPersKrZhlgKondKrId) VALUES (1, 1);"
        "INSERT INTO LuPersKreditTilgung (LuPersKrTilgId, LuPersKrTilgKrId) VALUES (1, 1);"
        "INSERT INTO LuPersKreditSicherheit (LuPersKrSichId, LuPersKrSichKrId) VALUES (1, 1);"
        // A property with yearly rows and a share in it financed by the loan.
        "INSERT INTO LuImmobilie (LuImmoId, LuImmoBez) VALUES (1, 'Lindenstraße 4');"
        "INSERT INTO LuImmoEinnahmeAusgabe (LuImmoEAId, LuImmoEAImmoId, LuImmoEAJahr)"
        " VALUES (1, 1, 2009), (2, 1, 2010);"
        "INSERT INTO LuPersImmobilie (LuPersImmoId, LuPersImmoPersId, LuPersImmoImmoId)"
        " VALUES (1, 10, 1);"
        "INSERT INTO LuPersImmoZuPersKredit VALUES (1, 1, 1);"
        // A fund with its own figures and a share with its figures, financed by the loan.
        "INSERT INTO LuGFonds (LuGFondsId, LuGFondsBez) VALUES (1, 'Windpark');"
        "INSERT INTO LuGFondsLQ (LuGFondsLQId, LuGFondsLQGFId) VALUES (1, 1);"
        "INSERT INTO LuGFondsStErg (LuGFondsStErgId, LuGFondsStErgGFId) VALUES (1, 1);"
        "INSERT INTO LuGFondsEinzahlung (LuGFondsEinzId, LuGFondsEinzGFId) VALUES (1, 1);"
        "INSERT INTO LuGFondsRestwert (LuGFondsRWId, LuGFondsRWGFId) VALUES (1, 1);"
        "INSERT INTO LuGFondsDok (LuGFondsDokId, LuGFondsDokGFId) VALUES (1, 1);"
        "INSERT INTO LuPersGFonds (LuPersGFondsId, LuPersGFondsPersId, LuPersGFondsGFId)"
        " VALUES (1, 10, 1);"
        "INSERT INTO LuPersGFondsLQ (LuPersGFLQId, LuPersGFLQPersGFId) VALUES (1, 1);"
        "INSERT INTO LuPersGFondsStErg (LuPersGFStErgId, LuPersGFStErgPersGFId) VALUES (1, 1);"
        "INSERT INTO LuPersGFondsEinzahlung (LuPersGFEinzId, LuPersGFEinzPersGFId) VALUES (1, 1);"
        "INSERT INTO LuPersGFondsRestwert (LuPersGFRWId, LuPersGFRWPersGFId) VALUES (1, 1);"
        "INSERT INTO LuPersGFondsZuPersKredit VALUES (1, 1, 1);"
        // A deposit with a posting and a rate, a contract with a posting.
        "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId) VALUES (1, 3);"
        "INSERT INTO LuPersBankanlageUmsatz (LuPersBankAnlUmsatzId, LuPersBankAnlUmsatzAnlId)"
        " VALUES (1, 1);"
        "INSERT INTO LuPersBankanlageKond (LuPersBankAnlKondId, LuPersBankAnlKondAnlId)"
        " VALUES (1, 1);"
        "INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId) VALUES (1, 5);"
        "INSERT INTO LuPersBSVUmsatz (LuPersBSVUmsatzId, LuPersBSVUmsatzBSVId) VALUES (1, 1)");
  }

  // The rows of each table of the fixture, as "table count".
  static std::vector<std::string> Counts() {
    static const char* const tables[] = {"LuWertpapier",
                                         "LuPersWertpapier",
                                         "LuPersWertpapierUmsatz",
                                         "LuPersKredit",
                                         "LuPersKreditUmsatz",
                                         "LuPersKreditZhlgKond",
                                         "LuPersKreditTilgung",
                                         "LuPersKreditSicherheit",
                                         "LuImmobilie",
                                         "LuImmoEinnahmeAusgabe",
                                         "LuPersImmobilie",
                                         "LuPersImmoZuPersKredit",
                                         "LuGFonds",
                                         "LuGFondsLQ",
                                         "LuGFondsStErg",
                                         "LuGFondsEinzahlung",
                                         "LuGFondsRestwert",
                                         "LuGFondsDok",
                                         "LuPersGFonds",
                                         "LuPersGFondsLQ",
                                         "LuPersGFondsStErg",
                                         "LuPersGFondsEinzahlung",
                                         "LuPersGFondsRestwert",
                                         "LuPersGFondsZuPersKredit",
                                         "LuPersBankanlage",
                                         "LuPersBankanlageUmsatz",
                                         "LuPersBankanlageKond",
                                         "LuPersBSV",
                                         "LuPersBSVUmsatz"};
    std::vector<std::string> counts;
    for (const char* table : tables) {
      counts.push_back(std::string(table) + " " +
                       Db().Scalar(std::string("SELECT COUNT(*) FROM ") + table).value_or("?"));
    }
    return counts;
  }
};

TEST_F(HoldingDeletesFixture, TheRowsOfAHoldingGoWithItAndTheSharesOfAPropertyOrFundStay) {
  struct Case {
    const char* ClassName;
    const char* KeyField;
    // The tables whose rows go, as "table count" afterwards; every other table keeps its rows.
    std::vector<std::string> Gone;
  };
  const Case cases[] = {
      {"LuPersWertpapier", "LuPersWPId", {"LuPersWertpapier 0", "LuPersWertpapierUmsatz 0"}},
      // The links of the property share and the fund share to the loan stay with the shares.
      {"LuPersKredit",
       "LuPersKreditId",
       {"LuPersKredit 0", "LuPersKreditUmsatz 0", "LuPersKreditZhlgKond 0", "LuPersKreditTilgung 0",
        "LuPersKreditSicherheit 0"}},
      {"LuImmobilie", "LuImmoId", {"LuImmobilie 0", "LuImmoEinnahmeAusgabe 0"}},
      {"LuPersImmobilie", "LuPersImmoId", {"LuPersImmobilie 0", "LuPersImmoZuPersKredit 0"}},
      {"LuGFonds",
       "LuGFondsId",
       {"LuGFonds 0", "LuGFondsLQ 0", "LuGFondsStErg 0", "LuGFondsEinzahlung 0",
        "LuGFondsRestwert 0", "LuGFondsDok 0"}},
      {"LuPersGFonds",
       "LuPersGFondsId",
       {"LuPersGFonds 0", "LuPersGFondsLQ 0", "LuPersGFondsStErg 0", "LuPersGFondsEinzahlung 0",
        "LuPersGFondsRestwert 0", "LuPersGFondsZuPersKredit 0"}},
      {"LuPersBankanlage",
       "LuPersBankAnlId",
       {"LuPersBankanlage 0", "LuPersBankanlageUmsatz 0", "LuPersBankanlageKond 0"}},
      {"LuPersBSV", "LuPersBSVId", {"LuPersBSV 0", "LuPersBSVUmsatz 0"}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ClassName);
    if (!first) SetUp();
    first = false;
    std::vector<std::string> expected = Counts();
    for (const std::string& gone : c.Gone) {
      const std::string table = gone.substr(0, gone.find(' '));
      bool found = false;
      for (std::string& count : expected) {
        if (count.substr(0, count.find(' ')) != table) continue;
        EXPECT_NE(count, gone) << "the fixture has no rows in " << table;
        count = gone;
        found = true;
      }
      EXPECT_TRUE(found) << table;
    }
    std::unique_ptr<CDbTable> object = CreateDbTableByClassName(c.ClassName);
    ASSERT_NE(object, nullptr);
    object->AddAllFieldsToStmt(false);
    object->Stmt->SetLiteral("Val_Key", Variant(1));
    object->Stmt->AddCondition(c.KeyField, "=", "Val_Key");
    object->Reopen();
    ASSERT_EQ(object->RecordCount(), 1);
    object->Delete();
    EXPECT_EQ(Counts(), expected);
  }
}

}  // namespace
