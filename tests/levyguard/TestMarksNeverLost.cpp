// No change of a holding is left unrecalculated. Levyguard recalculates only what is marked, so
// every test here ends the same way: after the change and Levyguard's passes, what is stored is
// what a recalculation of every assessment from scratch gives (FreshRecalculation.h).
//
// - Every kind of holding, every kind of change (a new row, an amount, a date moved to the next
//   year, another owner, a deleted row; for policies also a shorter term; a rate; a property
//   share's percentage and acquisition date; a fund's own tax result; a loan linked to or
//   unlinked from what it finances), made through the table objects outside and inside a
//   client-side transaction.
// - A writer in a process of its own, held between its statements by a row lock this test holds,
//   while Levyguard runs or the writer is killed or cut off: the change and its marks are stored
//   together or not at all, a mark finds its assessment whatever a recalculation just wrote into
//   it, two writers create one assessment of a person and year, not two, and two writers for two
//   spouses put neither in two assessments of the year.
//
// Persons 1 and 2 have their assessments of 2009 and 2010 with wages entered by hand; person 1
// holds one holding of each kind, person 2 the accounts the owner changes move them to. The clock
// stands on 15 January 2010.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/base/Clock.h"
#include "platform/service/ServiceThread.h"
#include "tests/levyguard/FreshRecalculation.h"
#include "tests/levyguard/PersonOneHoldings.h"
#include "tests/support/ScratchApplicationTest.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

// Person 1 (every amount in EUR, the index currency):
//   other income: a pension of 100 a month in 2009 and 2010 (item 1), maintenance of 100 a month
//     in 2009 with a tax effect of 50 % (item 2);
//   securities: depot 200, holding 300, income of 40 with tax of 2 on 1 May 2009 (row 1);
//   deposit: account 100, time deposit 1 of 10000 from 1 January 2009 (posting 1) at 3 %,
//     quarterly interest generated up to the clock, and a bonus of 50 entered as interest on
//     30 June 2009 (posting 2);
//   building savings: account 500, contract 1 of 1000 from 1 January 2009 (posting 1) at 3 %,
//     with a bonus of 20 entered as interest on 30 June 2009 (posting 2);
//   insurance: policy 1, 2008 to 2010, 100 a month with 40 % on position 26, a payout of 5000 on
//     1 August 2009 with a taxable part of 800 (payout 1), financed by loan 2;
//   fund: share 100 of fund 1 with results of 1500 on position 2 (30 June 2009, result 1) and 500
//     on position 6 (31 December 2009, result 2), financed by loan 3;
//   property: share 1, half of property 1 with its 2009 row (row 1: rent 12000, costs 3000,
//     depreciation 2000), financed by loan 1;
//   loans 1 to 3 on loan account 600, each with a tax result on 31 December 2009 (rows 1 to 3:
//     300, 100, 200).
// Person 2: depot 210 and loan account 610, empty.
const char* const kPersonsAndAccounts =
    "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Huber'), (2, 'Maier');"
    "INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES (2, 'PrmEstAutoGen', '1');"
    "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId) VALUES"
    " (100, 1, 0, 3), (200, 1, 0, 2), (500, 1, 0, 5), (600, 1, 0, 4), (210, 2, 0, 2),"
    " (610, 2, 0, 4);";

const char* const kDepositAndSavingsRows =
    "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
    " LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum,"
    " LuPersBankAnlZinsTag) VALUES (1, 100, 1, 0, 3, '2009-03-31', 31);"
    "INSERT INTO LuPersBankanlageUmsatz VALUES (1, 1, '2009-01-01', 10000, 10000, 2, 0, 0, 1),"
    " (2, 1, '2009-06-30', 50, 10050, 4, 0, 0, 1);"
    "INSERT INTO LuPersBankanlageKond VALUES (1, 1, '2009-01-01', NULL, 3);"
    "INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg, LuPersBSVHabensatz,"
    " LuPersBSVGenZins, LuPersBSVZinsdatum) VALUES (1, 500, 1, 3.0, 1, '2009-12-31');"
    "INSERT INTO LuPersBSVUmsatz VALUES (1, 1, '2009-01-01', 1000, 1000, 2, 0, 0, 1),"
    " (2, 1, '2009-06-30', 20, 1020, 4, 0, 0, 1);";

const char* const kPolicyRows =
    "INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, LuPersVersWhrgId,"
    " LuPersVersBeginn, LuPersVersEnde, LuPersVersBeitrag, LuPersVersBeitragIntervall,"
    " LuPersVersBeitragStl, LuPersVersEstPosBeitrag)"
    " VALUES (1, 1, 1, '2008-01-01', '2010-12-31', 100, 2, 40, 26);";

const char* const kOtherIncomeAndAssessmentRows =
    "INSERT INTO LuPersEASonst VALUES"
    " (1, 1, 1, 7, 'Betriebsrente', '2009-01-01', '2010-12-31', 100, 12, 0, NULL, NULL, 100, 1),"
    " (2, 1, 2, 10, 'Unterhalt', '2009-01-01', '2009-12-31', 100, 12, 0, NULL, NULL, 50, 1);"
    // The assessments, marked, with wages of 50000 entered by hand: 11 and 12 of person 1, 21
    // and 22 of person 2, for 2009 and 2010.
    "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
    " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (11, 2009, 1, 1),"
    " (12, 2010, 1, 1), (21, 2009, 1, 1), (22, 2010, 1, 1);"
    "INSERT INTO LuPersEStVeranlagung VALUES (11, 11, 1), (12, 12, 1), (21, 21, 2), (22, 22, 2);"
    "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, LuPersEStVeranlPosPersVeranlId,"
    " LuPersEStVeranlPosEStPosId, LuPersEStVeranlPosWertBenutzer) VALUES (11, 11, 4, 50000),"
    " (12, 12, 4, 50000), (21, 21, 4, 50000), (22, 22, 4, 50000);"
    "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'Lu%'";

// In this order: each row after the rows its foreign keys name.
const std::string kHoldings = std::string(kPersonsAndAccounts) + kSecuritiesRows +
                              kDepositAndSavingsRows + kLoanRows + kPolicyRows +
                              kPayoutFundPropertyRows + kOtherIncomeAndAssessmentRows;

Variant Day(int year, int month, int day) {
  return Variant::FromDateTime(EncodeDate(year, month, day));
}

using Values = std::vector<std::pair<const char*, Variant>>;

// An object of the table class `className` on its row with `keyColumn` = `key` (none for 0).
std::unique_ptr<CDbTable> OpenRow(const std::string& className, const char* keyColumn, int key) {
  std::unique_ptr<CDbTable> table = CreateDbTableByClassName(className);
  if (!table) throw std::runtime_error(className + " is not registered");
  table->AddAllFieldsToStmt(true);
  table->Stmt->SetLiteral("Val_TestKey", Variant(key));
  table->Stmt->AddCondition(keyColumn, "=", "Val_TestKey");
  table->Reopen();
  return table;
}

// Runs `change` on `table`, inside a client-side transaction of the table when asked.
void Within(CDbTable& table, bool transaction, const std::function<void()>& change) {
  if (transaction) table.StartTransaction();
  change();
  if (transaction) table.Commit();
}

void Assign(CDbTable& table, const Values& values) {
  for (const auto& [column, value] : values) table.FieldByName(column).SetValue(value);
}

void InsertRow(const std::string& className, const char* keyColumn, bool transaction,
               const Values& values) {
  std::unique_ptr<CDbTable> table = OpenRow(className, keyColumn, 0);
  Within(*table, transaction, [&] {
    table->Append();
    Assign(*table, values);
    table->Post();
  });
  FreeDbTable(table);
}

void EditRow(const std::string& className, const char* keyColumn, int key, bool transaction,
             const Values& values) {
  std::unique_ptr<CDbTable> table = OpenRow(className, keyColumn, key);
  if (table->IsEmpty()) throw std::runtime_error(className + " has no row " + std::to_string(key));
  Within(*table, transaction, [&] {
    table->Edit();
    Assign(*table, values);
    table->Post();
  });
  FreeDbTable(table);
}

void DeleteRow(const std::string& className, const char* keyColumn, int key, bool transaction) {
  std::unique_ptr<CDbTable> table = OpenRow(className, keyColumn, key);
  if (table->IsEmpty()) throw std::runtime_error(className + " has no row " + std::to_string(key));
  Within(*table, transaction, [&] { table->Delete(); });
  FreeDbTable(table);
}

// Persons 1 and 2 with their holdings and assessments in a scratch database of the suite's own,
// Levyguard's worker run on the main thread. The suite computes everything once and checks it
// against a fresh recalculation; each test starts from a copy of that state.
class MarksFixture : public ScratchApplicationTest {
 protected:
  class NoSleep : public ISleeper {
   public:
    void Sleep(TThread&, int) override {}
  };

  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    StartScratch("marks", /*loadSchema=*/true, "TraceLevel=1\n");
    Configure(-1);
    pristine_ = std::make_unique<ScratchDatabase>("marksp");
    SetSleeper(std::make_shared<NoSleep>());
    SetFixedNow(kNow());
    TestDbConnection db(db_->Name());
    db.Execute(kHoldings);
    {
      std::shared_ptr<LuSrvTaxRecalcThread> worker;
      RunPasses(worker);
      if (Marked() != 0) problem_ = "Levyguard left marks";
      if (problem_.empty()) problem_ = FreshRecalculationDiff();
    }
    for (const auto& row : db.Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE"
                                    " TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE'")) {
      tables_.push_back(*row[0]);
      db.Execute("CREATE TABLE " + pristine_->Name() + "." + *row[0] + " AS SELECT * FROM " +
                 *row[0]);
    }
  }
  static void TearDownTestSuite() {
    ScratchApplicationTest::TearDownTestSuite();
    pristine_.reset();
    tables_.clear();
    SetSleeper(nullptr);
    ResetClock();
  }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    ASSERT_EQ(problem_, "") << "the suite's starting state";
    SetFixedNow(kNow());
    Restore();
  }
  void TearDown() override { worker_.reset(); }

  // Every table as the suite computed it.
  static void Restore() {
    std::string sql = "SET FOREIGN_KEY_CHECKS = 0; START TRANSACTION;";
    for (const std::string& table : tables_) {
      sql += "DELETE FROM " + table + "; INSERT INTO " + table + " SELECT * FROM " +
             pristine_->Name() + "." + table + ";";
    }
    Db().Execute(sql + "COMMIT; SET FOREIGN_KEY_CHECKS = 1");
  }

  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }
  static std::string Scalar(const std::string& sql) { return Db().Scalar(sql).value_or("NULL"); }

  static void StartWorker(std::shared_ptr<LuSrvTaxRecalcThread>& worker) {
    if (!worker) worker = MakeThread<LuSrvTaxRecalcThread>(true, app_->AppDir());
  }
  void StartWorker() { StartWorker(worker_); }
  // Frees the worker and with it the process's application manager.
  void StopWorker() { worker_.reset(); }

  static int Marked() {
    return std::stoi(
        Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE"
               " LuEStVeranlagungGeaendert = 1 AND LuEStVeranlagungAutoBerech = 1"));
  }
  // Levyguard's passes until nothing is marked (a recalculation may mark again: a deposit it
  // opens catches up its interest).
  static void RunPasses(std::shared_ptr<LuSrvTaxRecalcThread>& worker) {
    StartWorker(worker);
    for (int pass = 0; pass < 4 && Marked() > 0; ++pass) worker->RunPass();
  }
  void RunPasses() { RunPasses(worker_); }

  static TDateTime kNow() { return EncodeDateTime(2010, 1, 15, 10, 0, 0, 0); }
  static inline std::unique_ptr<ScratchDatabase> pristine_;
  static inline std::vector<std::string> tables_;
  static inline std::string problem_;
  std::shared_ptr<LuSrvTaxRecalcThread> worker_;
};

// --- every kind of holding, every kind of change ------------------------------------------------

struct Change {
  const char* Name;
  std::function<void(bool transaction)> Make;
  // Whether the change alters a tax figure (a loan on another person's account does not: the
  // holdings it finances stay linked to it).
  bool ChangesTax = true;
};

std::vector<Change> Changes() {
  return {
      // Other income and expenses.
      {"OtherIncomeNewItem",
       [](bool tx) {
         InsertRow("LuPersEASonst", "LuPersEASonstId", tx,
                   {{"LuPersEASonstPersId", Variant(1)},
                    {"LuPersEASonstGrpId", Variant(1)},
                    {"LuPersEASonstEStPosId", Variant(7)},
                    {"LuPersEASonstBez", Variant("Zusatzrente")},
                    {"LuPersEASonstVon", Day(2009, 7, 1)},
                    {"LuPersEASonstBis", Day(2010, 6, 30)},
                    {"LuPersEASonstBetrag", Variant(50.0)},
                    {"LuPersEASonstBetragAnz", Variant(12)},
                    {"LuPersEASonstVeraenderung", Variant(0.0)},
                    {"LuPersEASonstSteuerwirkung", Variant(100.0)}});
       }},
      {"OtherIncomeAmount",
       [](bool tx) {
         EditRow("LuPersEASonst", "LuPersEASonstId", 1, tx,
                 {{"LuPersEASonstBetrag", Variant(150.0)}});
       }},
      {"OtherIncomePeriodToTheNextYear",
       [](bool tx) {
         EditRow("LuPersEASonst", "LuPersEASonstId", 2, tx,
                 {{"LuPersEASonstVon", Day(2010, 1, 1)}, {"LuPersEASonstBis", Day(2010, 12, 31)}});
       }},
      {"OtherIncomeOwner",
       [](bool tx) {
         EditRow("LuPersEASonst", "LuPersEASonstId", 1, tx, {{"LuPersEASonstPersId", Variant(2)}});
       }},
      {"OtherIncomeDeleted", [](bool tx) { DeleteRow("LuPersEASonst", "LuPersEASonstId", 2, tx); }},
      // Securities.
      {"SecuritiesNewIncome",
       [](bool tx) {
         InsertRow("LuPersWertpapierUmsatz", "LuPersWPUmsatzId", tx,
                   {{"LuPersWPUmsatzPersWPId", Variant(300)},
                    {"LuPersWPUmsatzDatum", Day(2010, 1, 5)},
                    {"LuPersWPUmsatzBez", Variant(4)},
                    {"LuPersWPUmsatzBetrag", Variant(60.0)},
                    {"LuPersWPUmsatzSteuer", Variant(3.0)}});
       }},
      {"SecuritiesAmount",
       [](bool tx) {
         EditRow("LuPersWertpapierUmsatz", "LuPersWPUmsatzId", 1, tx,
                 {{"LuPersWPUmsatzBetrag", Variant(80.0)}});
       }},
      {"SecuritiesDateToTheNextYear",
       [](bool tx) {
         EditRow("LuPersWertpapierUmsatz", "LuPersWPUmsatzId", 1, tx,
                 {{"LuPersWPUmsatzDatum", Day(2010, 1, 5)}});
       }},
      {"SecuritiesHoldingToAnotherPersonsDepot",
       [](bool tx) {
         EditRow("LuPersWertpapier", "LuPersWPId", 300, tx, {{"LuPersWPKtoId", Variant(210)}});
       }},
      {"SecuritiesDeleted",
       [](bool tx) { DeleteRow("LuPersWertpapierUmsatz", "LuPersWPUmsatzId", 1, tx); }},
      // Bank deposits: their tax is the interest they are credited.
      {"DepositNewInterest",
       [](bool tx) {
         InsertRow("LuPersBankanlageUmsatz", "LuPersBankAnlUmsatzId", tx,
                   {{"LuPersBankAnlUmsatzAnlId", Variant(1)},
                    {"LuPersBankAnlUmsatzDatum", Day(2009, 9, 30)},
                    {"LuPersBankAnlUmsatzBez", Variant(4)},
                    {"LuPersBankAnlUmsatzBetrag", Variant(30.0)}});
       }},
      {"DepositInterestAmount",
       [](bool tx) {
         EditRow("LuPersBankanlageUmsatz", "LuPersBankAnlUmsatzId", 2, tx,
                 {{"LuPersBankAnlUmsatzBetrag", Variant(80.0)}});
       }},
      {"DepositInterestToTheNextYear",
       [](bool tx) {
         EditRow("LuPersBankanlageUmsatz", "LuPersBankAnlUmsatzId", 2, tx,
                 {{"LuPersBankAnlUmsatzDatum", Day(2010, 1, 4)}});
       }},
      {"DepositAccountToAnotherPerson",
       [](bool tx) {
         EditRow("LuPersBankanlageKto", "LuPersKtoId", 100, tx, {{"LuPersKtoPersId", Variant(2)}});
       }},
      {"DepositInterestDeleted",
       [](bool tx) { DeleteRow("LuPersBankanlageUmsatz", "LuPersBankAnlUmsatzId", 2, tx); }},
      // Building savings, as deposits.
      {"BuildingSavingsNewInterest",
       [](bool tx) {
         InsertRow("LuPersBSVUmsatz", "LuPersBSVUmsatzId", tx,
                   {{"LuPersBSVUmsatzBSVId", Variant(1)},
                    {"LuPersBSVUmsatzDatum", Day(2009, 9, 30)},
                    {"LuPersBSVUmsatzBez", Variant(4)},
                    {"LuPersBSVUmsatzBetrag", Variant(15.0)}});
       }},
      {"BuildingSavingsInterestAmount",
       [](bool tx) {
         EditRow("LuPersBSVUmsatz", "LuPersBSVUmsatzId", 2, tx,
                 {{"LuPersBSVUmsatzBetrag", Variant(60.0)}});
       }},
      {"BuildingSavingsInterestToTheNextYear",
       [](bool tx) {
         EditRow("LuPersBSVUmsatz", "LuPersBSVUmsatzId", 2, tx,
                 {{"LuPersBSVUmsatzDatum", Day(2010, 1, 4)}});
       }},
      {"BuildingSavingsAccountToAnotherPerson",
       [](bool tx) {
         EditRow("LuPersBSVKto", "LuPersKtoId", 500, tx, {{"LuPersKtoPersId", Variant(2)}});
       }},
      {"BuildingSavingsInterestDeleted",
       [](bool tx) { DeleteRow("LuPersBSVUmsatz", "LuPersBSVUmsatzId", 2, tx); }},
      // Rates: the interest already generated is generated anew from the rate's start.
      {"DepositRate",
       [](bool tx) {
         EditRow("LuPersBankanlageKond", "LuPersBankAnlKondId", 1, tx,
                 {{"LuPersBankAnlKondSatz", Variant(5.0)}});
       }},
      {"DepositNewRatePeriod",
       [](bool tx) {
         InsertRow("LuPersBankanlageKond", "LuPersBankAnlKondId", tx,
                   {{"LuPersBankAnlKondAnlId", Variant(1)},
                    {"LuPersBankAnlKondVon", Day(2009, 7, 1)},
                    {"LuPersBankAnlKondSatz", Variant(1.0)}});
       }},
      {"DepositRatePeriodDeleted",
       [](bool tx) { DeleteRow("LuPersBankanlageKond", "LuPersBankAnlKondId", 1, tx); }},
      {"BuildingSavingsCreditRate",
       [](bool tx) {
         EditRow("LuPersBSV", "LuPersBSVId", 1, tx, {{"LuPersBSVHabensatz", Variant(5.0)}});
       }},
      // Insurance.
      {"InsuranceNewPayout",
       [](bool tx) {
         InsertRow("LuPersVersicherungAusz", "LuPersVersAuszId", tx,
                   {{"LuPersVersAuszVersId", Variant(1)},
                    {"LuPersVersAuszDatum", Day(2010, 1, 10)},
                    {"LuPersVersAuszBetrag", Variant(1000.0)},
                    {"LuPersVersAuszStl", Variant(300.0)}});
       }},
      {"InsuranceTaxablePart",
       [](bool tx) {
         EditRow("LuPersVersicherungAusz", "LuPersVersAuszId", 1, tx,
                 {{"LuPersVersAuszStl", Variant(1200.0)}});
       }},
      {"InsurancePayoutToTheNextYear",
       [](bool tx) {
         EditRow("LuPersVersicherungAusz", "LuPersVersAuszId", 1, tx,
                 {{"LuPersVersAuszDatum", Day(2010, 1, 10)}});
       }},
      {"InsuranceTaxPerson",
       [](bool tx) {
         EditRow("LuPersVersicherung", "LuPersVersId", 1, tx,
                 {{"LuPersVersPersIdBerechtigt", Variant(2)}});
       }},
      {"InsuranceTermShortened",
       [](bool tx) {
         EditRow("LuPersVersicherung", "LuPersVersId", 1, tx,
                 {{"LuPersVersEnde", Day(2009, 12, 31)}});
       }},
      {"InsurancePayoutDeleted",
       [](bool tx) { DeleteRow("LuPersVersicherungAusz", "LuPersVersAuszId", 1, tx); }},
      // Funds.
      {"FundNewTaxResult",
       [](bool tx) {
         InsertRow("LuPersGFondsStErg", "LuPersGFStErgId", tx,
                   {{"LuPersGFStErgPersGFId", Variant(100)},
                    {"LuPersGFStErgDatum", Day(2010, 1, 10)},
                    {"LuPersGFStErgEstPos", Variant(2)},
                    {"LuPersGFStErgSoll", Variant(700.0)}});
       }},
      {"FundTaxResultAmount",
       [](bool tx) {
         EditRow("LuPersGFondsStErg", "LuPersGFStErgId", 1, tx,
                 {{"LuPersGFStErgSoll", Variant(2500.0)}});
       }},
      {"FundTaxResultToTheNextYear",
       [](bool tx) {
         EditRow("LuPersGFondsStErg", "LuPersGFStErgId", 2, tx,
                 {{"LuPersGFStErgDatum", Day(2010, 1, 10)}});
       }},
      {"FundShareOwner",
       [](bool tx) {
         EditRow("LuPersGFonds", "LuPersGFondsId", 100, tx, {{"LuPersGFondsPersId", Variant(2)}});
       }},
      {"FundTaxResultDeleted",
       [](bool tx) { DeleteRow("LuPersGFondsStErg", "LuPersGFStErgId", 1, tx); }},
      // The fund's own tax result of a date: the shares' results of that date count as actual.
      {"FundOwnTaxResult",
       [](bool tx) {
         InsertRow("LuGFondsStErg", "LuGFondsStErgId", tx,
                   {{"LuGFondsStErgGFId", Variant(1)},
                    {"LuGFondsStErgDatum", Day(2009, 6, 30)},
                    {"LuGFondsStErgIst", Variant(1800.0)}});
       }},
      {"FundShareLoanLinkDeleted",
       [](bool tx) { DeleteRow("LuPersGFondsZuPersKredit", "LuPersGFondsZuKrId", 1, tx); }},
      {"FundShareLoanLinkInserted",
       [](bool tx) {
         InsertRow("LuPersGFondsZuPersKredit", "LuPersGFondsZuKrId", tx,
                   {{"LuPersGFondsZuKrPersGFId", Variant(100)},
                    {"LuPersGFondsZuKrPersKrId", Variant(2)}});
       }},
      // Real estate.
      {"PropertyNewYearlyRow",
       [](bool tx) {
         InsertRow("LuImmoEinnahmeAusgabe", "LuImmoEAId", tx,
                   {{"LuImmoEAImmoId", Variant(1)},
                    {"LuImmoEAJahr", Variant(2010)},
                    {"LuImmoEAMiete", Variant(13000.0)},
                    {"LuImmoEAKosten", Variant(2500.0)},
                    {"LuImmoEAAfa", Variant(2000.0)}});
       }},
      {"PropertyRent",
       [](bool tx) {
         EditRow("LuImmoEinnahmeAusgabe", "LuImmoEAId", 1, tx,
                 {{"LuImmoEAMiete", Variant(15000.0)}});
       }},
      {"PropertyRowToTheNextYear",
       [](bool tx) {
         EditRow("LuImmoEinnahmeAusgabe", "LuImmoEAId", 1, tx, {{"LuImmoEAJahr", Variant(2010)}});
       }},
      {"PropertyShareOwner",
       [](bool tx) {
         EditRow("LuPersImmobilie", "LuPersImmoId", 1, tx, {{"LuPersImmoPersId", Variant(2)}});
       }},
      {"PropertyRowDeleted",
       [](bool tx) { DeleteRow("LuImmoEinnahmeAusgabe", "LuImmoEAId", 1, tx); }},
      {"PropertyNewShare",
       [](bool tx) {
         InsertRow("LuPersImmobilie", "LuPersImmoId", tx,
                   {{"LuPersImmoPersId", Variant(2)},
                    {"LuPersImmoImmoId", Variant(1)},
                    {"LuPersImmoAnteil", Variant(50.0)},
                    {"LuPersImmoDatum", Day(2009, 1, 1)}});
       }},
      {"PropertySharePercentage",
       [](bool tx) {
         EditRow("LuPersImmobilie", "LuPersImmoId", 1, tx, {{"LuPersImmoAnteil", Variant(100.0)}});
       }},
      {"PropertyShareAcquiredLater",
       [](bool tx) {
         EditRow("LuPersImmobilie", "LuPersImmoId", 1, tx, {{"LuPersImmoDatum", Day(2010, 1, 1)}});
       }},
      {"PropertyShareLoanLinkDeleted",
       [](bool tx) { DeleteRow("LuPersImmoZuPersKredit", "LuPersImmoZuKrId", 1, tx); }},
      {"PropertyShareLoanLinkInserted",
       [](bool tx) {
         InsertRow(
             "LuPersImmoZuPersKredit", "LuPersImmoZuKrId", tx,
             {{"LuPersImmoZuKrPersImmoId", Variant(1)}, {"LuPersImmoZuKrPersKrId", Variant(2)}});
       }},
      {"PolicyLoanLinkDeleted",
       [](bool tx) { DeleteRow("LuPersVersZuPersKredit", "LuPersVersZuPersKrId", 1, tx); }},
      // Loans, which reach the engine through the holdings they finance.
      {"LoanNewScheduleRow",
       [](bool tx) {
         InsertRow("LuPersKreditUmsatz", "LuPersKrUmsatzId", tx,
                   {{"LuPersKrUmsatzKrId", Variant(1)},
                    {"LuPersKrUmsatzDatum", Day(2010, 1, 10)},
                    {"LuPersKrUmsatzStErg", Variant(250.0)}});
       }},
      {"LoanTaxResult",
       [](bool tx) {
         EditRow("LuPersKreditUmsatz", "LuPersKrUmsatzId", 1, tx,
                 {{"LuPersKrUmsatzStErg", Variant(900.0)}});
       }},
      {"LoanRowToTheNextYear",
       [](bool tx) {
         EditRow("LuPersKreditUmsatz", "LuPersKrUmsatzId", 1, tx,
                 {{"LuPersKrUmsatzDatum", Day(2010, 1, 10)}});
       }},
      {"LoanToAnotherPersonsAccount",
       [](bool tx) {
         EditRow("LuPersKredit", "LuPersKreditId", 1, tx, {{"LuPersKreditKtoId", Variant(610)}});
       },
       false},
      {"LoanRowDeleted",
       [](bool tx) { DeleteRow("LuPersKreditUmsatz", "LuPersKrUmsatzId", 1, tx); }},
  };
}

struct ChangeCase {
  Change What;
  bool InTransaction = false;
};

std::vector<ChangeCase> ChangeCases() {
  std::vector<ChangeCase> cases;
  for (const Change& change : Changes()) {
    for (bool transaction : {false, true}) cases.push_back({change, transaction});
  }
  return cases;
}

class EveryChange : public MarksFixture, public testing::WithParamInterface<ChangeCase> {};

TEST_P(EveryChange, IsRecalculatedByLevyguardAsAFreshRecalculationGivesIt) {
  StartWorker();
  const std::vector<std::string> before = AssessmentFigures();
  GetParam().What.Make(GetParam().InTransaction);
  RunPasses();
  EXPECT_EQ(Marked(), 0);
  EXPECT_EQ(FreshRecalculationDiff(), "");
  if (GetParam().What.ChangesTax) {
    EXPECT_NE(AssessmentFigures(), before) << "the change altered no tax figure";
  }
}

INSTANTIATE_TEST_SUITE_P(MarksNeverLost, EveryChange, testing::ValuesIn(ChangeCases()),
                         [](const testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.What.Name) +
                                  (info.param.InTransaction ? "InATransaction" : "");
                         });

// --- a writer in a process of its own
// -------------------------------------------------------------

// A program that changes holdings: a child process with an application manager of its own,
// connected before it is told to go. Its exit status is 0 when `work` returned and 1 when it
// raised (the message goes to standard error).
class Writer {
 public:
  Writer(const std::string& appDir, const std::function<void()>& work) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      int status = 0;
      try {
        GetAppManager(appDir)->Init(6, 1);
        LuRegisterTableClasses();
        const char byte = 1;
        char none = 0;
        // Told to go by a byte: a later writer's child holds a copy of this pipe's other end.
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &none, 1) != 1) _exit(2);
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        status = 1;
      }
      std::fflush(nullptr);
      _exit(status);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char byte = 0;
    connected_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Writer() {
    if (go_ >= 0) close(go_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool Connected() const { return connected_; }
  void Go() {
    const char byte = 1;
    if (write(go_, &byte, 1) != 1) std::fprintf(stderr, "the writer was not told to go\n");
    close(go_);
    go_ = -1;
  }
  // The exit status; -1 when it was killed.
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() { kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool connected_ = false;
  bool ended_ = false;
};

class HeldWriterTest : public MarksFixture {
 protected:
  // The connections of this test's database (other than the asking one) whose statement has
  // run for more than a moment: here, where every statement is quick, those wait for a lock.
  static std::string Waiting(const std::string& what) {
    return "SELECT " + what +
           " FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND COMMAND = 'Query'"
           " AND ID <> CONNECTION_ID() AND TIME_MS > 300";
  }
  // How many wait, after waiting up to 20 s for at least `count`.
  static int WaitForLockWaits(int count) {
    int waiting = 0;
    for (int i = 0; i < 400; ++i) {
      waiting = std::stoi(Scalar(Waiting("COUNT(*)")));
      if (waiting >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return waiting;
  }
  // The connection that waits; 0 when none.
  static int WaitingConnection() { return std::stoi(Scalar(Waiting("COALESCE(MAX(ID), 0)"))); }
  // Until no other connection is left on the database (the writer's ended, its work rolled back
  // or committed).
  static void WaitForWritersGone() {
    for (int i = 0; i < 400; ++i) {
      if (Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE()"
                 " AND ID <> CONNECTION_ID()") == "0") {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string Amount(int item) const {
    return Scalar("SELECT LuPersEASonstBetrag FROM LuPersEASonst WHERE LuPersEASonstId = " +
                  std::to_string(item));
  }
};

// A writer whose row statement waits (for a lock this test holds) while Levyguard runs a pass:
// the pass must not see the change's mark without the change, nor clear it before the change
// lands. Once the change is in, Levyguard recalculates it.
TEST_F(HeldWriterTest, AChangeHeldBeforeItsRowStatementIsRecalculatedOnceItLands) {
  struct Case {
    const char* Name;
    const char* Lock;  // what this test locks: the writer's row (or the gap of its new row)
    std::function<void()> Work;
    const char* Check;  // the change is in when this gives 1
  };
  const std::vector<Case> cases = {
      {"a new item", "SELECT * FROM LuPersEASonst WHERE LuPersEASonstId = 1001 FOR UPDATE",
       [] {
         InsertRow("LuPersEASonst", "LuPersEASonstId", false,
                   {{"LuPersEASonstPersId", Variant(1)},
                    {"LuPersEASonstGrpId", Variant(1)},
                    {"LuPersEASonstEStPosId", Variant(7)},
                    {"LuPersEASonstVon", Day(2009, 1, 1)},
                    {"LuPersEASonstBis", Day(2009, 12, 31)},
                    {"LuPersEASonstBetrag", Variant(300.0)},
                    {"LuPersEASonstBetragAnz", Variant(12)},
                    {"LuPersEASonstSteuerwirkung", Variant(100.0)}});
       },
       "SELECT COUNT(*) FROM LuPersEASonst WHERE LuPersEASonstId = 1001"},
      {"a deleted item", "SELECT * FROM LuPersEASonst WHERE LuPersEASonstId = 2 FOR UPDATE",
       [] { DeleteRow("LuPersEASonst", "LuPersEASonstId", 2, false); },
       "SELECT COUNT(*) = 0 FROM LuPersEASonst WHERE LuPersEASonstId = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore();
    StopWorker();
    Writer writer(app_->AppDir(), c.Work);
    ASSERT_TRUE(writer.Connected());
    TestDbConnection lock(db_->Name());
    lock.Execute("START TRANSACTION");
    lock.Query(c.Lock);
    writer.Go();
    ASSERT_EQ(WaitForLockWaits(1), 1);
    // Levyguard works while the writer waits.
    RunPasses();
    StopWorker();
    lock.Execute("ROLLBACK");
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(Scalar(c.Check), "1");
    RunPasses();
    EXPECT_EQ(Marked(), 0);
    EXPECT_EQ(FreshRecalculationDiff(), "");
  }
}

// A writer whose mark waits for the assessment's row while a recalculation writes other values
// into it (the child allowance, the tax): the mark must still find the row.
TEST_F(HeldWriterTest, AMarkFindsItsAssessmentWhateverARecalculationJustWroteIntoIt) {
  StopWorker();
  Writer writer(app_->AppDir(), [] {
    EditRow("LuPersEASonst", "LuPersEASonstId", 2, false,
            {{"LuPersEASonstBetrag", Variant(2500.0)}});
  });
  ASSERT_TRUE(writer.Connected());
  TestDbConnection recalculation(db_->Name());
  recalculation.Execute("START TRANSACTION");
  recalculation.Query("SELECT * FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 11 FOR UPDATE");
  writer.Go();
  ASSERT_EQ(WaitForLockWaits(1), 1);
  recalculation.Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungKinderFB = 1 - LuEStVeranlagungKinderFB,"
      " LuEStVeranlagungKapPersSatz = 1 - LuEStVeranlagungKapPersSatz,"
      " LuEStVeranlagungSteuer = LuEStVeranlagungSteuer + 1 WHERE LuEStVeranlagungId = 11");
  recalculation.Execute("COMMIT");
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung"
                   " WHERE LuEStVeranlagungId = 11"),
            "1");
  RunPasses();
  EXPECT_EQ(Marked(), 0);
  EXPECT_EQ(FreshRecalculationDiff(), "");
}

// A client-side transaction whose commit is held at its marks (the assessment's row locked):
// its rows are not visible yet; killed there, or cut off from the server, it leaves nothing, and
// a Commit that raises has stored nothing.
TEST_F(HeldWriterTest, AClientTransactionsRowsAndMarksAreCommittedTogetherOrNotAtAll) {
  for (bool killProcess : {true, false}) {
    SCOPED_TRACE(killProcess ? "the writer killed" : "the writer's connection cut off");
    Restore();
    StopWorker();
    Writer writer(app_->AppDir(), [] {
      EditRow("LuPersEASonst", "LuPersEASonstId", 2, true,
              {{"LuPersEASonstBetrag", Variant(2500.0)}});
    });
    ASSERT_TRUE(writer.Connected());
    auto lock = std::make_unique<TestDbConnection>(db_->Name());
    lock->Execute("START TRANSACTION");
    lock->Query("SELECT * FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 11 FOR UPDATE");
    writer.Go();
    ASSERT_EQ(WaitForLockWaits(1), 1);
    // The row's UPDATE has run, but nothing is committed while the marks wait.
    EXPECT_EQ(Amount(2), "100.00");
    if (killProcess) {
      writer.Kill();
      EXPECT_EQ(writer.Wait(), -1);
    } else {
      TestDbConnection(db_->Name())
          .Execute("KILL CONNECTION " + std::to_string(WaitingConnection()));
      // Commit raised: it must not have stored anything.
      EXPECT_EQ(writer.Wait(), 1);
    }
    lock.reset();
    WaitForWritersGone();
    EXPECT_EQ(Amount(2), "100.00");
    RunPasses();
    EXPECT_EQ(Marked(), 0);
    EXPECT_EQ(FreshRecalculationDiff(), "");
  }
}

// Two writers that both need the person's assessment of a year nobody has yet, held together
// (the counter of the assessments' keys locked): one assessment comes of it, with the person
// linked once, and both changes are in it.
TEST_F(HeldWriterTest, TwoWritersCreatingThePersonsAssessmentOfAYearCreateOne) {
  StopWorker();
  auto item = [](double amount) {
    return [amount] {
      InsertRow("LuPersEASonst", "LuPersEASonstId", false,
                {{"LuPersEASonstPersId", Variant(1)},
                 {"LuPersEASonstGrpId", Variant(1)},
                 {"LuPersEASonstEStPosId", Variant(7)},
                 {"LuPersEASonstVon", Day(2008, 1, 1)},
                 {"LuPersEASonstBis", Day(2008, 12, 31)},
                 {"LuPersEASonstBetrag", Variant(amount)},
                 {"LuPersEASonstBetragAnz", Variant(12)},
                 {"LuPersEASonstSteuerwirkung", Variant(100.0)}});
    };
  };
  Writer first(app_->AppDir(), item(100));
  Writer second(app_->AppDir(), item(200));
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(second.Connected());
  TestDbConnection lock(db_->Name());
  lock.Execute("START TRANSACTION");
  lock.Query(
      "SELECT * FROM BsNumberInc WHERE BsNumberIncName = 'LuEStVeranlagung'"
      " AND BsNumberIncSys = 0 FOR UPDATE");
  first.Go();
  second.Go();
  ASSERT_EQ(WaitForLockWaits(2), 2);
  lock.Execute("ROLLBACK");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(Db().Query("SELECT v.LuEStVeranlagungJahr, GROUP_CONCAT(l.LuPersEStVeranlPersId)"
                       " FROM LuEStVeranlagung v JOIN LuPersEStVeranlagung l"
                       " ON l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId"
                       " WHERE v.LuEStVeranlagungJahr = 2008 GROUP BY v.LuEStVeranlagungId"),
            (std::vector<std::vector<std::optional<std::string>>>{{"2008", "1"}}));
  RunPasses();
  EXPECT_EQ(Marked(), 0);
  EXPECT_EQ(FreshRecalculationDiff(), "");
  // Both pensions of 2008 are in the one assessment.
  EXPECT_EQ(Scalar("SELECT ROUND(q.LuPersEStVeranlPosWert, 2) FROM LuPersEStVeranlagungPos q"
                   " JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlId ="
                   " q.LuPersEStVeranlPosPersVeranlId JOIN LuEStVeranlagung v"
                   " ON v.LuEStVeranlagungId = l.LuPersEStVeranlVeranlId"
                   " WHERE v.LuEStVeranlagungJahr = 2008 AND q.LuPersEStVeranlPosEStPosId = 7"),
            "3600.00");
}

// Two writers that need the 2008 assessments of two spouses at once, held together (the counter
// of the assessments' keys locked), person 2's first. However the marriage reads from either
// side (both name it, or only person 1's side does, so that person 2's new assessment is 2's
// alone), no person ends in two assessments of the year: each locks the rows of the persons it
// links in key order, and a spouse who has one already is not taken into the other's.
TEST_F(HeldWriterTest, TwoWritersCreatingTheSpousesAssessmentsPutNoPersonInTwo) {
  struct Case {
    const char* Name;
    const char* Marriage;  // the relation row of persons 1 and 2
    std::vector<std::vector<std::optional<std::string>>> Assessments;  // persons per assessment
  };
  const std::vector<Case> cases = {
      {"the marriage named from both sides", "(1, 1, 2, 5, 5)", {{"1,2"}}},
      {"the marriage named from person 1's side only", "(1, 1, 2, 3, 5)", {{"1"}, {"2"}}},
  };
  auto item = [](int person, double amount) {
    return [person, amount] {
      InsertRow("LuPersEASonst", "LuPersEASonstId", false,
                {{"LuPersEASonstPersId", Variant(person)},
                 {"LuPersEASonstGrpId", Variant(1)},
                 {"LuPersEASonstEStPosId", Variant(7)},
                 {"LuPersEASonstVon", Day(2008, 1, 1)},
                 {"LuPersEASonstBis", Day(2008, 12, 31)},
                 {"LuPersEASonstBetrag", Variant(amount)},
                 {"LuPersEASonstBetragAnz", Variant(12)},
                 {"LuPersEASonstSteuerwirkung", Variant(100.0)}});
    };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore();
    StopWorker();
    Db().Execute(
        "INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES"
        " (90, 'PrmEStPartner', '1'), (91, 'PrmBezTypEhe', '5');"
        "INSERT INTO LuPersBez VALUES " +
        std::string(c.Marriage));
    Writer second(app_->AppDir(), item(2, 200));
    Writer first(app_->AppDir(), item(1, 100));
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(second.Connected());
    TestDbConnection lock(db_->Name());
    lock.Execute("START TRANSACTION");
    lock.Query(
        "SELECT * FROM BsNumberInc WHERE BsNumberIncName = 'LuEStVeranlagung'"
        " AND BsNumberIncSys = 0 FOR UPDATE");
    // Person 2's writer holds its persons' rows first, person 1's waits for them.
    second.Go();
    ASSERT_EQ(WaitForLockWaits(1), 1);
    first.Go();
    ASSERT_EQ(WaitForLockWaits(2), 2);
    lock.Execute("ROLLBACK");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT l.LuPersEStVeranlPersId FROM LuEStVeranlagung v"
                     " JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlVeranlId ="
                     " v.LuEStVeranlagungId WHERE v.LuEStVeranlagungJahr = 2008"
                     " GROUP BY l.LuPersEStVeranlPersId HAVING COUNT(*) > 1) twice"),
              "0");
    EXPECT_EQ(Db().Query("SELECT GROUP_CONCAT(l.LuPersEStVeranlPersId ORDER BY"
                         " l.LuPersEStVeranlPersId) FROM LuEStVeranlagung v JOIN"
                         " LuPersEStVeranlagung l ON l.LuPersEStVeranlVeranlId ="
                         " v.LuEStVeranlagungId WHERE v.LuEStVeranlagungJahr = 2008"
                         " GROUP BY v.LuEStVeranlagungId ORDER BY 1"),
              c.Assessments);
    RunPasses();
    EXPECT_EQ(Marked(), 0);
    EXPECT_EQ(FreshRecalculationDiff(), "");
    // Each pension of 2008 is taxed once: 1,200 and 2,400.
    EXPECT_EQ(
        Scalar("SELECT ROUND(SUM(q.LuPersEStVeranlPosWert), 2) FROM"
               " LuPersEStVeranlagungPos q JOIN LuPersEStVeranlagung l ON"
               " l.LuPersEStVeranlId = q.LuPersEStVeranlPosPersVeranlId JOIN LuEStVeranlagung v"
               " ON v.LuEStVeranlagungId = l.LuPersEStVeranlVeranlId"
               " WHERE v.LuEStVeranlagungJahr = 2008 AND q.LuPersEStVeranlPosEStPosId = 7"),
        "3600.00");
  }
}

}  // namespace

// A program opens a deposit while Levyguard catches it up for the person's 2009 assessment: both
// read the deposit before either wrote, and both wait at their key draw (for the postings'
// counter, which this test holds). Once it is free, the one that waited first draws first; the
// other either waits for it or is chosen as a deadlock's victim (the program's marks meet
// Levyguard's claim) and done again. Either way the quarter's interest is written once, and
// Levyguard ends with every assessment as a fresh recalculation gives it.
TEST_F(HeldWriterTest, AProgramAndLevyguardCatchingUpOneDepositAtOnceWriteItsInterestOnce) {
  StopWorker();
  // A quarter on: the deposit's interest of 2010-03-31 is due.
  SetFixedNow(EncodeDateTime(2010, 4, 15, 10, 0, 0, 0));
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId = 11");
  const std::string interestRows =
      "SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzAnlId = 1 AND"
      " LuPersBankAnlUmsatzDatum = '2010-03-31' AND LuPersBankAnlUmsatzZins = 1";
  ASSERT_EQ(Scalar(interestRows), "0");
  Writer writer(app_->AppDir(), [] { OpenRow("LuPersBankanlage", "LuPersBankAnlId", 1); });
  ASSERT_TRUE(writer.Connected());
  TestDbConnection lock(db_->Name());
  lock.Execute("START TRANSACTION");
  lock.Query(
      "SELECT * FROM BsNumberInc WHERE BsNumberIncName = 'LuPersBankanlageUmsatz' FOR UPDATE");
  writer.Go();
  ASSERT_EQ(WaitForLockWaits(1), 1);
  // Levyguard runs here (on the main thread, which its passes need); the lock goes once it waits
  // as well.
  int waitingBoth = 0;
  std::thread release([&] {
    waitingBoth = WaitForLockWaits(2);
    lock.Execute("ROLLBACK");
  });
  RunPasses();
  release.join();
  EXPECT_EQ(waitingBoth, 2);
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(Scalar(interestRows), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT 1 FROM LuPersBankanlageUmsatz GROUP BY"
                   " LuPersBankAnlUmsatzAnlId, LuPersBankAnlUmsatzDatum, LuPersBankAnlUmsatzZins,"
                   " LuPersBankAnlUmsatzSpar"
                   " HAVING COUNT(*) > 1) d"),
            "0");
  EXPECT_EQ(Scalar("SELECT LuPersBankAnlZinsdatum FROM LuPersBankanlage WHERE"
                   " LuPersBankAnlId = 1"),
            "2010-06-30");
  RunPasses();
  EXPECT_EQ(Marked(), 0);
  EXPECT_EQ(FreshRecalculationDiff(), "");
}
