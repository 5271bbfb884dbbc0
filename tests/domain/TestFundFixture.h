// The funds and fund shares that the fund tests share.
//
// EUR is the index currency, 1 USD = 0.5 EUR. Fund 1 "Windpark Nord" (EUR, kind 1 "Energie",
// risk class 3, ends 2030) has shares 100 of person 10 (joined 1 March 2005, 10000 subscribed)
// and 101 of person 20; fund 2 "Schiff" (USD, no end year) has share 102 of person 10 (2000
// subscribed). Person 10's loan 1 (EUR, on account 300) has no schedule rows yet. The assessment
// marking is on and nobody has an assessment or a follow-up yet. The clock stands on 1 June 2024.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersGFonds.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/FormatSettings.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestHoldingMarks.h"

using FundRows = std::vector<std::vector<std::optional<std::string>>>;

class FundFixture : public DomainFixture {
 protected:
  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersGFondsZuPersKredit; DELETE FROM LuPersGFondsRestwert;"
        "DELETE FROM LuPersGFondsEinzahlung; DELETE FROM LuPersGFondsStErg;"
        "DELETE FROM LuPersGFondsLQ; DELETE FROM LuPersGFonds; DELETE FROM LuGFondsDok;"
        "DELETE FROM LuGFondsRestwert; DELETE FROM LuGFondsEinzahlung; DELETE FROM LuGFondsStErg;"
        "DELETE FROM LuGFondsLQ; DELETE FROM LuGFonds; DELETE FROM LuGFondsArt;"
        "DELETE FROM LuGFondsInitiator; DELETE FROM LuPersKreditUmsatz; DELETE FROM LuPersKredit;"
        "DELETE FROM LuPersKto; DELETE FROM LuPerson; DELETE FROM LuWhrgKurs;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuBenutzerWVL;"
        "DELETE FROM LuWhrg WHERE LuWhrgId > 1; DELETE FROM LuParam WHERE LuParamId > 1;"
        "UPDATE LuParam SET LuParamWert = 'EUR' WHERE LuParamId = 1;"
        "INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
        "INSERT INTO LuWhrgKurs VALUES (1, 2, '2000-01-01', 0.5);"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'), (20, 'Maier');"
        "INSERT INTO LuGFondsArt VALUES (1, 'Energie');"
        "INSERT INTO LuGFonds (LuGFondsId, LuGFondsBez, LuGFondsEnde, LuGFondsRisikoklasseId,"
        " LuGFondsWhrgId, LuGFondsArtId, LuGFondsTeilverkauf) VALUES"
        " (1, 'Windpark Nord', 2030, 3, 1, 1, 0), (2, 'Schiff', 0, NULL, 2, NULL, 1);"
        "INSERT INTO LuPersGFonds VALUES (100, 10, 1, '2005-03-01', 10000, 0),"
        " (101, 20, 1, '2006-01-01', 5000, 1), (102, 10, 2, '2007-07-01', 2000, 0);"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoEroeffnung,"
        " LuPersKtoFremd, LuPersKtoTypId) VALUES (300, 10, 'K-300', '2005-01-01', 0, 4);"
        "INSERT INTO LuPersKredit VALUES (1, 300, 1, NULL, 50000, 0, 0);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'LuGFonds%'"
        " OR BsNumberIncName LIKE 'LuPersGFonds%'");
    SetOption("PrmEstAutoGen", "1");
    ClearTrace();
  }

  static MarkedYears Marked() { return ReadMarkedYears(Db()); }

  static std::unique_ptr<LuPersGFonds> OpenShares(const std::string& where = "") {
    auto shares = std::make_unique<LuPersGFonds>();
    shares->AddAllFieldsToStmt(false);
    if (!where.empty()) {
      shares->Stmt->SetLiteral("Val_Id", Variant(std::stoi(where)));
      shares->Stmt->AddCondition("LuPersGFondsId", "=", "Val_Id");
    }
    shares->Stmt->AddSort("LuPersGFondsId");
    shares->Reopen();
    return shares;
  }
  static std::unique_ptr<LuPersGFonds> OpenShare(int id) { return OpenShares(std::to_string(id)); }

  static std::string Amount(const std::optional<double>& v) {
    return v ? std::to_string(*v) : std::string("NULL");
  }

  // A tax result of a share: id, share, date, position, planned, actual.
  static void TaxResult(int id, int share, const std::string& date, int position, double soll,
                        std::optional<double> ist) {
    Db().Execute(
        "INSERT INTO LuPersGFondsStErg (LuPersGFStErgId, LuPersGFStErgPersGFId, "
        "LuPersGFStErgDatum, LuPersGFStErgEstPos, LuPersGFStErgSoll, LuPersGFStErgIst) "
        "VALUES (" +
        std::to_string(id) + ", " + std::to_string(share) + ", '" + date + "', " +
        std::to_string(position) + ", " + std::to_string(soll) + ", " + Amount(ist) + ")");
  }

  // A cash flow of a share: id, share, date, planned, actual, from the sale.
  static void CashFlow(int id, int share, const std::string& date, double soll,
                       std::optional<double> ist, int sale = 0) {
    Db().Execute(
        "INSERT INTO LuPersGFondsLQ (LuPersGFLQId, LuPersGFLQPersGFId, LuPersGFLQDatum, "
        "LuPersGFLQSoll, LuPersGFLQIst, LuPersGFLQVerkauf) VALUES (" +
        std::to_string(id) + ", " + std::to_string(share) + ", '" + date + "', " +
        std::to_string(soll) + ", " + Amount(ist) + ", " + std::to_string(sale) + ")");
  }
};
