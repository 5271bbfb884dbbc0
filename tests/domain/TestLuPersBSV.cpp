// Building-savings contracts against MariaDB with the clock set by each test: the default interest
// date, the yearly interest schedule, the allocation that ends instalments and interest and hands
// the balance to the loan, the target from the contract sum, instalments that re-post the
// postings after them, the cash flows, and the running-account cases that must stay sound
// (deleted and moved postings, a catch-up that changes nothing, a one-off plan, interest that is
// no longer positive, amounts of either sign).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersBausparen.h"
#include "tests/domain/TestLaufkontoFixture.h"

namespace {

using Rows = LaufkontoRows;

class BSVFixture : public LaufkontoFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lubsv"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersBSVUmsatz; DELETE FROM LuPersBSV; DELETE FROM LuPersKreditUmsatz;"
        "DELETE FROM LuPersKreditZhlgKond; DELETE FROM LuPersKredit;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersKto; DELETE FROM LuPersBez;"
        "DELETE FROM LuPerson; DELETE FROM LuParam WHERE LuParamId > 1;"
        "DELETE FROM LuWhrgKurs; DELETE FROM LuWhrg WHERE LuWhrgId > 1;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'), (20, 'Maier');"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoEroeffnung,"
        " LuPersKtoFremd, LuPersKtoTypId) VALUES (500, 10, 'B-500', '2005-01-01', 0, 5),"
        " (600, 20, 'B-600', '2003-05-10', 0, 5), (700, 10, 'K-700', '2007-07-01', 0, 4);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'LuPersBSV%'"
        " OR BsNumberIncName LIKE '%Veranlagung'");
    ClearTrace();
  }

  // A contract on account 500 at 3 % with interest generation on; `columns` and `values` add to
  // the row (each starting with a comma).
  static void AddContract(int id, const std::string& zinsdatum, const std::string& columns = "",
                          const std::string& values = "") {
    Db().Execute(
        "INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg, LuPersBSVHabensatz,"
        " LuPersBSVGenZins, LuPersBSVZinsdatum" +
        columns + ") VALUES (" + std::to_string(id) + ", 500, 1, 3.0, 1, " + zinsdatum + values +
        ")");
  }
  // A monthly savings plan on the day of `spardatum`, generation on.
  static void AddPlan(int id, double amount, const std::string& spardatum, int interval = 2) {
    Db().Execute("UPDATE LuPersBSV SET LuPersBSVGenSparumsaetze = 1, LuPersBSVSparbetrag = " +
                 std::to_string(amount) + ", LuPersBSVSparIntervall = " + std::to_string(interval) +
                 ", LuPersBSVSpardatum = '" + spardatum + "', LuPersBSVSparTag = DAY('" +
                 spardatum + "') WHERE LuPersBSVId = " + std::to_string(id));
  }
  static void AddPosting(int id, int contract, const std::string& date, double amount,
                         double balance, int kind = 2, int zins = 0, int userDef = 1,
                         int spar = 0) {
    Db().Execute("INSERT INTO LuPersBSVUmsatz VALUES (" + std::to_string(id) + ", " +
                 std::to_string(contract) + ", '" + date + "', " + std::to_string(amount) + ", " +
                 std::to_string(balance) + ", " + std::to_string(kind) + ", " +
                 std::to_string(spar) + ", " + std::to_string(zins) + ", " +
                 std::to_string(userDef) + ")");
  }

  // The contract object on one contract, opened (which catches up).
  static std::unique_ptr<LuPersBSV> Open(int id) { return OpenHolding<LuPersBSV>(id); }
  // date, amount, balance, kind, savings, interest, user-defined of the contract's postings.
  static Rows Postings(int contract) { return PostingRows(LuBSVSpalten(), contract); }
  static Rows Balances(int contract) { return BalanceRows(LuBSVSpalten(), contract); }
  static std::string Column(int contract, const std::string& column) {
    return HoldingColumn(LuBSVSpalten(), contract, column);
  }
};

// --- the contract row ----------------------------------------------------------------------------

// A credit rate changed: it holds from the account's opening, so the interest credited so far is
// credited anew at the new rate and its years are marked, with the contract's row (outside a
// transaction) or after the commit. 1,000.00 from 1 January 2009, credited on 31 December: 3 %
// gives 29.92 (359 days), 5 % 49.86.
TEST_F(BSVFixture, AChangedCreditRateCreditsTheInterestAnewAndMarksItsYears) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2010, 1, 15, 10, 0, 0, 0));
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "alone");
    Db().Execute(
        "DELETE FROM LuPersBSVUmsatz; DELETE FROM LuPersBSV; DELETE FROM LuPersEStVeranlagung;"
        "DELETE FROM LuEStVeranlagung");
    AddContract(1, "'2009-12-31'");
    AddPosting(1, 1, "2009-01-01", 1000, 1000);
    std::unique_ptr<LuPersBSV> contract = Open(1);
    ASSERT_EQ(Balances(1).size(), 2u);
    EXPECT_EQ(Balances(1)[1], (Rows::value_type{"2009-12-31", "29.92", "1029.92"}));
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
    if (transaction) contract->StartTransaction();
    contract->Edit();
    contract->FieldByName("LuPersBSVHabensatz").SetValue(Variant(5.0));
    contract->Post();
    if (transaction) contract->Commit();
    EXPECT_EQ(Balances(1)[1], (Rows::value_type{"2009-12-31", "49.86", "1049.86"}));
    EXPECT_EQ(Marked(10), (Rows{{"2009", "1"}}));
  }
}

TEST_F(BSVFixture, ANewContractGetsItsDefaultsAndItsTargetFromSumAndPercentage) {
  LuPersBSV contract;
  contract.AddAllFieldsToStmt(false);
  contract.Reopen();
  contract.Append();
  contract.FieldByName("LuPersBSVKtoId").SetValue(Variant(600));
  EXPECT_EQ(contract.FieldByName("LuPersBSVId").AsInteger(), 1001);
  EXPECT_EQ(contract.FieldByName("LuPersBSVWhrg").AsInteger(), 1);
  EXPECT_EQ(contract.FieldByName("LuPersBSVGenSparumsaetze").AsInteger(), 0);
  EXPECT_EQ(contract.FieldByName("LuPersBSVGenZins").AsInteger(), 0);

  // 40 percent of 50000.00; a changed sum leaves the target until the percentage comes again.
  contract.FieldByName("LuPersBSVSumme").SetValue(Variant(50000.0));
  contract.FieldByName("LuPersBSVBesparungPrz").SetValue(Variant(40.0));
  EXPECT_DOUBLE_EQ(contract.FieldByName("LuPersBSVAnsparsumme").AsFloat(), 20000);
  contract.FieldByName("LuPersBSVSumme").SetValue(Variant(60000.0));
  EXPECT_DOUBLE_EQ(contract.FieldByName("LuPersBSVAnsparsumme").AsFloat(), 20000);
  contract.FieldByName("LuPersBSVBesparungPrz").SetValue(Variant(33.333));
  EXPECT_DOUBLE_EQ(contract.FieldByName("LuPersBSVAnsparsumme").AsFloat(), 19999.8);
  contract.FieldByName("LuPersBSVSpardatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 7, 15)));
  EXPECT_EQ(contract.FieldByName("LuPersBSVSparTag").AsInteger(), 15);
  contract.Post();

  // Saved without an interest date: 31 December of the account's opening year (2003).
  EXPECT_EQ(Column(1001, "LuPersBSVZinsdatum"), "2003-12-31");
  EXPECT_EQ(Column(1001, "LuPersBSVAnsparsumme"), "19999.80");
  EXPECT_EQ(Column(1001, "LuPersBSVGenZins"), "0");

  // A row that has an interest date keeps it; without a sum the percentage sets no target.
  contract.Append();
  contract.FieldByName("LuPersBSVKtoId").SetValue(Variant(600));
  contract.FieldByName("LuPersBSVZinsdatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2010, 6, 30)));
  contract.FieldByName("LuPersBSVBesparungPrz").SetValue(Variant(40.0));
  EXPECT_TRUE(contract.FieldByName("LuPersBSVAnsparsumme").IsNull());
  contract.Post();
  EXPECT_EQ(Column(1002, "LuPersBSVZinsdatum"), "2010-06-30");
}

TEST_F(BSVFixture, TheHoldingsInterfaceAnswersFromTheContractAndItsAccount) {
  Db().Execute(
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoFremd,"
      " LuPersKtoTypId) VALUES (800, 20, 'D-800', 0, 3)");
  AddContract(1, "NULL",
              ", LuPersBSVSumme, LuPersBSVSparbetrag, LuPersBSVSparIntervall,"
              " LuPersBSVRisikoklasse, LuPersBSVZugeteiltAm",
              ", 50000, 150, 2, 3, '2030-06-30'");
  Db().Execute(
      "INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg) VALUES (2, 600, 1)");
  LuPersBSV contracts;
  contracts.AddAllFieldsToStmt(true);
  ClearTrace();
  contracts.OpenForPerson(10, false);
  EXPECT_NE(Trace().find("FROM LuPersBSV LuPersBSV\r\nWHERE  EXISTS \r\n(SELECT "
                         "t1a.LuPersKtoId as LuPersKtoId,t1a.LuPersKtoPersId as "
                         "LuPersKtoPersId,t1a.LuPersKtoTypId as LuPersKtoTypId \r\nFROM LuPersKto "
                         "t1a\r\nWHERE   t1a.LuPersKtoId=LuPersBSV.LuPersBSVKtoId AND "
                         "t1a.LuPersKtoPersId = 10 AND t1a.LuPersKtoTypId = 5\r\n)\r\n"),
            std::string::npos)
      << Trace();
  ASSERT_EQ(contracts.RecordCount(), 1);
  EXPECT_EQ(contracts.OpenedPersonId(), 10);
  EXPECT_EQ(contracts.GetNumber(), "B-500");
  EXPECT_EQ(contracts.GetPersonId(), 10);
  EXPECT_EQ(contracts.GetStartDate(), EncodeDate(2005, 1, 1));
  EXPECT_EQ(contracts.GetEndDate(), EncodeDate(2030, 6, 30));
  EXPECT_DOUBLE_EQ(contracts.GetContractSum(), 50000);
  EXPECT_DOUBLE_EQ(contracts.GetPeriodicPayment(), 150);
  EXPECT_DOUBLE_EQ(contracts.GetInterestRate(), 3);
  EXPECT_EQ(contracts.GetRiskClass(), 3);
  EXPECT_EQ(contracts.GetIntervalName(), "monatlich");
  EXPECT_EQ(contracts.GetTypeName(), "");
  EXPECT_EQ(contracts.GetKeyFieldName(), "LuPersBSVId");
  EXPECT_FALSE(contracts.UsesEndReminder());
  bool capital = false;
  EXPECT_EQ(contracts.GetAssetType(capital), 7);
  EXPECT_TRUE(capital);
  LuTaxPositionSet positions;
  contracts.GetTaxPositions(positions);
  EXPECT_EQ(positions.count(), 2u);
  EXPECT_TRUE(positions.test(5) && positions.test(39));
  contracts.OpenForPerson(20, false);
  ASSERT_EQ(contracts.RecordCount(), 1);
  EXPECT_EQ(contracts.FieldByName("LuPersBSVId").AsInteger(), 2);
}

TEST_F(BSVFixture, TheAccountShowsItsContractAndMarksItsYearsForBothOwners) {
  SetOption("PrmEstAutoGen", "1");
  AddContract(1, "NULL");
  AddPosting(1, 1, "2017-03-01", 10, 10);
  AddPosting(2, 1, "2018-03-01", 15, 25);
  LuPersBSVKto accounts;
  accounts.AddAllFieldsToStmt(false);
  accounts.Stmt->AddSort("LuPersKtoId");
  accounts.Reopen();
  ASSERT_EQ(accounts.RecordCount(), 2);  // the type-5 accounts only
  EXPECT_EQ(accounts.FieldByName("LuPersKtoId").AsInteger(), 500);
  EXPECT_DOUBLE_EQ(accounts.FieldByName("LuPersBSVAktStand").AsFloat(), 25);
  EXPECT_EQ(accounts.GetBSV().FieldByName("LuPersBSVId").AsInteger(), 1);
  accounts.Edit();
  accounts.FieldByName("LuPersKtoPersId").SetValue(Variant(20));
  accounts.Post();
  EXPECT_EQ(Marked(10), (Rows{{"2017", "1"}, {"2018", "1"}}));
  EXPECT_EQ(Marked(20), (Rows{{"2017", "1"}, {"2018", "1"}}));

  // A new account is one of type 5.
  accounts.Append();
  accounts.FieldByName("LuPersKtoPersId").SetValue(Variant(10));
  accounts.Post();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersKto WHERE LuPersKtoTypId = 5"), "3");
}

// --- interest ------------------------------------------------------------------------------------

TEST_F(BSVFixture, InterestIsCreditedYearlyFromTheInterestDateThenAtItsMonthEnd) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2008, 5, 1, 10, 0, 0, 0));
  AddContract(1, "'2005-03-15'");
  AddPosting(1, 1, "2005-01-01", 1000, 1000);
  auto contract = Open(1);
  // 2 Jan to 15 Mar 2005 are 74 days of 30/360 at 3 %: 6.1666 -> 6.17; then 16 Mar 2005 to
  // 31 Mar 2006 (375 days) on 1006.17: 31.4428 -> 31.44; then whole years on the growing balance.
  EXPECT_EQ(Postings(1), (Rows{{"2005-01-01", "1000.00", "1000.00", "2", "0", "0", "1"},
                               {"2005-03-15", "6.17", "1006.17", "4", "0", "1", "0"},
                               {"2006-03-31", "31.44", "1037.61", "4", "0", "1", "0"},
                               {"2007-03-31", "31.13", "1068.74", "4", "0", "1", "0"},
                               {"2008-03-31", "32.06", "1100.80", "4", "0", "1", "0"}}));
  EXPECT_EQ(Column(1, "LuPersBSVZinsdatum"), "2009-03-31");
  EXPECT_EQ(Marked(10), (Rows{{"2005", "1"}, {"2006", "1"}, {"2007", "1"}, {"2008", "1"}}));
  EXPECT_DOUBLE_EQ(contract->GetTaxValue(5, 2006), 31.44);
  EXPECT_DOUBLE_EQ(contract->GetTaxValue(39, 2008), 0);
  EXPECT_DOUBLE_EQ(contract->FieldByName("LuPersBSVAktStand").AsFloat(), 1100.8);
  EXPECT_DOUBLE_EQ(contract->FieldByName("LuPersBSVSumEinz").AsFloat(), 1000);
  EXPECT_DOUBLE_EQ(contract->GetCurrentValue(), 1100.8);

  // Opened again: nothing is due, nothing is written.
  ClearTrace();
  Open(1);
  EXPECT_EQ(Writes(), 0) << Trace();
}

TEST_F(BSVFixture, WithoutTheInterestSwitchInstalmentsAreGeneratedButNoInterest) {
  SetFixedNow(EncodeDateTime(2006, 4, 10, 10, 0, 0, 0));
  AddContract(1, "'2005-12-31'");
  Db().Execute("UPDATE LuPersBSV SET LuPersBSVGenZins = 0");
  AddPlan(1, 100, "2005-11-05");
  Open(1);
  EXPECT_EQ(Balances(1), (Rows{{"2005-11-05", "100.00", "100.00"},
                               {"2005-12-05", "100.00", "200.00"},
                               {"2006-01-05", "100.00", "300.00"},
                               {"2006-02-05", "100.00", "400.00"},
                               {"2006-03-05", "100.00", "500.00"},
                               {"2006-04-05", "100.00", "600.00"}}));
  EXPECT_EQ(Column(1, "LuPersBSVSpardatum"), "2006-05-05");
  EXPECT_EQ(Column(1, "LuPersBSVZinsdatum"), "2005-12-31");
}

TEST_F(BSVFixture, TheAllocationEndsInstalmentsAndInterestAndTheBalanceFollowsTheLoan) {
  SetFixedNow(EncodeDateTime(2008, 5, 1, 10, 0, 0, 0));
  Db().Execute("INSERT INTO LuPersKredit VALUES (1, 700, 1, NULL, 30000, 0, 0)");
  AddContract(1, "'2007-12-31'", ", LuPersBSVZugeteiltAm, LuPersBSVKreditId", ", '2007-06-30', 1");
  Db().Execute("UPDATE LuPersKto SET LuPersKtoEroeffnung = '2007-01-01' WHERE LuPersKtoId = 500");
  AddPlan(1, 100, "2007-01-01");
  auto contract = Open(1);
  // Six instalments up to the allocation; the interest of 2 January to 30 June is posted on it:
  // 3 % on 100.00 to 500.00 for 30 days each and on 600.00 for 29 days, 5.20.
  const Rows postings = Postings(1);
  ASSERT_EQ(postings.size(), 7u);
  EXPECT_EQ(postings[5], (std::vector<std::optional<std::string>>{
                             {"2007-06-01"}, {"100.00"}, {"600.00"}, {"1"}, {"1"}, {"0"}, {"0"}}));
  EXPECT_EQ(postings[6], (std::vector<std::optional<std::string>>{
                             {"2007-06-30"}, {"5.20"}, {"605.20"}, {"4"}, {"0"}, {"1"}, {"0"}}));
  EXPECT_EQ(Column(1, "LuPersBSVSpardatum"), "2007-07-01");
  EXPECT_EQ(Column(1, "LuPersBSVZinsdatum"), "2007-12-31");
  // From the allocation on the balance is the loan's value (a debt of 30000.00); as a holding
  // value a debt counts 0.
  EXPECT_DOUBLE_EQ(contract->FieldByName("LuPersBSVAktStand").AsFloat(), -30000);
  EXPECT_DOUBLE_EQ(contract->FieldByName("LuPersBSVSumEinz").AsFloat(), 600);
  EXPECT_DOUBLE_EQ(contract->GetCurrentValue(), 0);
  LuPersBSVKto& account = contract->GetKto();
  EXPECT_DOUBLE_EQ(account.FieldByName("LuPersBSVAktStand").AsFloat(), -30000);

  // A year later nothing more is generated.
  SetFixedNow(EncodeDateTime(2009, 5, 1, 10, 0, 0, 0));
  ClearTrace();
  Open(1);
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Postings(1), postings);
}

TEST_F(BSVFixture, ARecomputeAfterThePastAllocationKeepsTheInterestPostedOnIt) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2008, 5, 1, 10, 0, 0, 0));
  AddContract(1, "'2007-12-31'", ", LuPersBSVZugeteiltAm", ", '2007-06-30'");
  Db().Execute("UPDATE LuPersKto SET LuPersKtoEroeffnung = '2007-01-01' WHERE LuPersKtoId = 500");
  AddPlan(1, 100, "2007-01-01");
  auto contract = Open(1);
  const Rows allocated = Postings(1);
  ASSERT_EQ(allocated.back(),
            (std::vector<std::optional<std::string>>{
                {"2007-06-30"}, {"5.20"}, {"605.20"}, {"4"}, {"0"}, {"1"}, {"0"}}));

  // A change to the postings after the allocation asks for a recomputation from its date: the
  // period that ends on the allocation is not touched, and the next day finds it still there.
  contract->LowerRecalcFromDate(1, EncodeDate(2007, 8, 1));
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  ClearTrace();
  contract->Reopen();
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Postings(1), allocated);
  SetFixedNow(EncodeDateTime(2008, 5, 2, 10, 0, 0, 0));
  Open(1);
  EXPECT_EQ(Postings(1), allocated);
  EXPECT_EQ(Marked(10), (Rows{{"2007", "0"}}));

  // A deposit before the allocation recomputes up to it: the last period still ends there.
  LuPersLaufkontoUmsatz& postings = contract->GetUmsaetze();
  postings.Append();
  postings.FieldByName("LuPersBSVUmsatzBSVId").SetValue(Variant(1));
  postings.FieldByName("LuPersBSVUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2007, 5, 15)));
  postings.FieldByName("LuPersBSVUmsatzBetrag").SetValue(Variant(100.0));
  postings.Post();
  contract->Reopen();
  // 3 % on 100.00 to 400.00 for 30 days each, 500.00 for 14, 600.00 for 16 and 700.00 for 29:
  // 5.575, half to even 5.58.
  EXPECT_EQ(Balances(1).back(),
            (std::vector<std::optional<std::string>>{{"2007-06-30"}, {"5.58"}, {"705.58"}}));
}

TEST_F(BSVFixture, MovingTheAllocationLaterContinuesTheScheduleAfterTheOldOne) {
  SetFixedNow(EncodeDateTime(2008, 5, 1, 10, 0, 0, 0));
  AddContract(1, "'2007-12-31'", ", LuPersBSVZugeteiltAm", ", '2007-06-30'");
  Db().Execute("UPDATE LuPersKto SET LuPersKtoEroeffnung = '2007-01-01' WHERE LuPersKtoId = 500");
  AddPlan(1, 100, "2007-01-01");
  auto contract = Open(1);
  const std::string interest =
      "SELECT DATE_FORMAT(LuPersBSVUmsatzDatum, '%Y-%m-%d'), LuPersBSVUmsatzBetrag FROM"
      " LuPersBSVUmsatz WHERE LuPersBSVUmsatzIstZins = 1 ORDER BY LuPersBSVUmsatzDatum";
  EXPECT_EQ(Db().Query(interest), (Rows{{"2007-06-30", "5.20"}}));

  contract->Edit();
  contract->FieldByName("LuPersBSVZugeteiltAm")
      .SetValue(Variant::FromDateTime(EncodeDate(2008, 2, 29)));
  contract->Post();
  // The interest posted on the old allocation goes; the year runs to 31 December (3 % on 100.00
  // to 1100.00 for 30 days each and on 1200.00 for 29 days: 19.40), and the last period ends on
  // the new allocation (1219.40 for a day, 1319.40 for 30 and 1419.40 for 28: 6.71).
  EXPECT_EQ(Db().Query(interest), (Rows{{"2007-12-31", "19.40"}, {"2008-02-29", "6.71"}}));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersBSVUmsatz WHERE LuPersBSVUmsatzIstSpar = 1"),
            "14");
  EXPECT_EQ(Column(1, "LuPersBSVSpardatum"), "2008-03-01");
  EXPECT_EQ(Column(1, "LuPersBSVZinsdatum"), "2008-12-31");
  EXPECT_EQ(Balances(1).back(),
            (std::vector<std::optional<std::string>>{{"2008-02-29"}, {"6.71"}, {"1426.11"}}));
}

TEST_F(BSVFixture, TheCurrentValueCountsOnlyAfterTheAllocationOrWithoutOne) {
  Db().Execute(
      "INSERT INTO LuPersKredit VALUES (1, 700, 1, NULL, 30000, 0, 0);"
      "INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId, LuPersKrUmsatzDatum,"
      " LuPersKrUmsatzRest) VALUES (1, 1, '2024-03-31', 0)");
  struct Case {
    const char* Name;
    const char* Allocation;
    const char* Loan;
    double Balance;
    double Expected;
  };
  // Today is 1 June 2024.
  const Case cases[] = {
      {"no allocation", "NULL", "NULL", 700, 700},
      {"no allocation, negative balance", "NULL", "NULL", -50, 0},
      {"allocation in the future", "'2024-06-02'", "NULL", 700, 0},
      {"allocation today", "'2024-06-01'", "NULL", 700, 0},
      {"allocated, loan repaid", "'2024-05-31'", "1", 700, 0},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    AddContract(id, "NULL", ", LuPersBSVZugeteiltAm, LuPersBSVKreditId",
                std::string(", ") + c.Allocation + ", " + c.Loan);
    AddPosting(id, id, "2024-01-10", c.Balance, c.Balance);
    EXPECT_DOUBLE_EQ(Open(id)->GetCurrentValue(), c.Expected);
  }
  // The balance the allocated contract shows is the loan's (repaid: 0), not its savings.
  EXPECT_DOUBLE_EQ(Open(5)->FieldByName("LuPersBSVAktStand").AsFloat(), 0);
  EXPECT_DOUBLE_EQ(Open(3)->FieldByName("LuPersBSVAktStand").AsFloat(), 700);
}

// --- instalments ---------------------------------------------------------------------------------

TEST_F(BSVFixture, AnInstalmentBeforeAGeneratedInterestPostingRepostsItAndItIsRecomputed) {
  SetFixedNow(EncodeDateTime(2024, 4, 10, 10, 0, 0, 0));
  Db().Execute("UPDATE LuPersKto SET LuPersKtoEroeffnung = '2024-01-01' WHERE LuPersKtoId = 500");
  AddContract(1, "'2025-03-31'");
  AddPosting(1, 1, "2024-01-02", 1000, 1000);
  // 3 Jan to 31 Mar at 3 % on 1000.00: 88 days, 7.33.
  AddPosting(2, 1, "2024-03-31", 7.33, 1007.33, 4, 1, 0);
  // The plan is switched on from 1 March: its first instalment lies before the interest posting.
  AddPlan(1, 100, "2024-03-01");
  auto contract = Open(1);
  // 3 Jan to 1 Mar on 1000.00 (59 days, 4.91667) and 2 Mar to 31 Mar on 1100.00 (29 days,
  // 2.65833): 7.575 -> 7.58.
  EXPECT_EQ(Postings(1), (Rows{{"2024-01-02", "1000.00", "1000.00", "2", "0", "0", "1"},
                               {"2024-03-01", "100.00", "1100.00", "1", "1", "0", "0"},
                               {"2024-03-31", "7.58", "1107.58", "4", "0", "1", "0"},
                               {"2024-04-01", "100.00", "1207.58", "1", "1", "0", "0"}}));
  EXPECT_EQ(Column(1, "LuPersBSVSpardatum"), "2024-05-01");
  EXPECT_EQ(contract->RecalcFromDate(1), 0);
}

TEST_F(BSVFixture, WithTheInterestSwitchOffTheRepostAloneCarriesTheNewBalance) {
  SetFixedNow(EncodeDateTime(2024, 4, 10, 10, 0, 0, 0));
  AddContract(1, "'2025-03-31'");
  Db().Execute("UPDATE LuPersBSV SET LuPersBSVGenZins = 0");
  AddPosting(1, 1, "2024-01-02", 1000, 1000);
  AddPosting(2, 1, "2024-03-31", 7.33, 1007.33, 4, 1, 0);
  AddPlan(1, 100, "2024-03-01");
  Open(1);
  EXPECT_EQ(Balances(1), (Rows{{"2024-01-02", "1000.00", "1000.00"},
                               {"2024-03-01", "100.00", "1100.00"},
                               {"2024-03-31", "7.33", "1107.33"},
                               {"2024-04-01", "100.00", "1207.33"}}));
}

TEST_F(BSVFixture, TheSavingsTargetStopsTheInstalmentsAndAOneOffPlanMakesOne) {
  SetFixedNow(EncodeDateTime(2024, 6, 15, 10, 0, 0, 0));
  AddContract(1, "NULL", ", LuPersBSVAnsparsumme", ", 1000");
  AddPlan(1, 300, "2024-02-01");
  AddPosting(1, 1, "2024-01-10", 100, 100);
  Open(1);
  EXPECT_EQ(Balances(1), (Rows{{"2024-01-10", "100.00", "100.00"},
                               {"2024-02-01", "300.00", "400.00"},
                               {"2024-03-01", "300.00", "700.00"},
                               {"2024-04-01", "300.00", "1000.00"}}));
  EXPECT_EQ(Column(1, "LuPersBSVSpardatum"), "2024-05-01");
  ClearTrace();
  Open(1);
  EXPECT_EQ(Writes(), 0) << Trace();

  AddContract(2, "NULL");
  AddPlan(2, 500, "2024-02-01", /*interval=*/1);
  Open(2);
  SetFixedNow(EncodeDateTime(2024, 6, 16, 10, 0, 0, 0));
  Open(2);
  EXPECT_EQ(Balances(2), (Rows{{"2024-02-01", "500.00", "500.00"}}));
  EXPECT_EQ(Column(2, "LuPersBSVSpardatum"), "NULL");
}

// --- postings ------------------------------------------------------------------------------------

TEST_F(BSVFixture, DeletedAndMovedPostingsRepostFromTheBalanceBeforeThem) {
  SetOption("PrmEstAutoGen", "1");
  AddContract(1, "NULL");
  Db().Execute("UPDATE LuPersBSV SET LuPersBSVGenZins = 0");
  AddPosting(1, 1, "2023-11-10", 100, 100);
  AddPosting(2, 1, "2023-12-01", 300, 400, 1, 0, 0, 1);
  AddPosting(3, 1, "2024-01-01", 300, 700, 1, 0, 0, 1);
  AddPosting(4, 1, "2024-03-01", 300, 1000, 1, 0, 0, 1);
  auto contract = Open(1);
  LuPersLaufkontoUmsatz& postings = contract->GetUmsaetze();
  ASSERT_NE(dynamic_cast<LuPersBSVUmsatz*>(&postings), nullptr);
  // A date-only edit: the row takes its balance at the new date, both years are marked.
  ASSERT_TRUE(postings.Locate("LuPersBSVUmsatzId", Variant(2)));
  postings.Edit();
  postings.FieldByName("LuPersBSVUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 2, 1)));
  postings.Post();
  EXPECT_EQ(Postings(1), (Rows{{"2023-11-10", "100.00", "100.00", "2", "0", "0", "1"},
                               {"2024-01-01", "300.00", "400.00", "1", "1", "0", "0"},
                               {"2024-02-01", "300.00", "700.00", "1", "1", "0", "1"},
                               {"2024-03-01", "300.00", "1000.00", "1", "1", "0", "0"}}));
  EXPECT_EQ(contract->RecalcFromDate(1), EncodeDate(2023, 12, 1));
  EXPECT_EQ(Marked(10), (Rows{{"2023", "1"}, {"2024", "1"}}));

  // A postings object of its own, outside any transaction: a delete re-posts the generated rows
  // after it from the balance before the deleted row.
  LuPersBSVUmsatz own;
  own.AddAllFieldsToStmt(false);
  own.Stmt->SetLiteral("Val_BSV", Variant(1));
  own.Stmt->AddCondition("LuPersBSVUmsatzBSVId", "=", "Val_BSV");
  own.Reopen();
  ASSERT_TRUE(own.Locate("LuPersBSVUmsatzId", Variant(2)));
  own.Delete();
  EXPECT_EQ(own.DeletedBSVId, 0);
  EXPECT_EQ(Balances(1), (Rows{{"2023-11-10", "100.00", "100.00"},
                               {"2024-01-01", "300.00", "400.00"},
                               {"2024-03-01", "300.00", "700.00"}}));
  // Its contract companion is the contract of the posting.
  EXPECT_EQ(own.GetBSV().FieldByName("LuPersBSVId").AsInteger(), 1);
}

TEST_F(BSVFixture, InterestThatIsNoLongerPositiveDeletesTheGeneratedRow) {
  SetOption("PrmEstAutoGen", "1");
  AddContract(1, "'2024-12-31'");
  AddPosting(1, 1, "2023-01-01", 1000, 1000);
  AddPosting(2, 1, "2023-12-31", 30, 1030, 4, 1, 0);
  AddPosting(3, 1, "2024-01-05", 10, 1040, 1, 0, 0, 1);
  auto contract = Open(1);
  LuPersLaufkontoUmsatz& postings = contract->GetUmsaetze();
  ASSERT_TRUE(postings.Locate("LuPersBSVUmsatzId", Variant(1)));
  postings.Edit();
  postings.FieldByName("LuPersBSVUmsatzBetrag").SetValue(Variant(0.0));
  postings.Post();
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  contract->Reopen();
  EXPECT_EQ(Balances(1), (Rows{{"2023-01-01", "0.00", "0.00"}, {"2024-01-05", "10.00", "10.00"}}));
  EXPECT_EQ(Marked(10), (Rows{{"2023", "1"}, {"2024", "0"}}));
}

TEST_F(BSVFixture, AmountsOfEitherSignAreConvertedAndZeroNeedsNoRate) {
  Db().Execute(
      "INSERT INTO LuWhrg VALUES (2, 'USD', 1), (3, 'CHF', 1);"
      "INSERT INTO LuWhrgKurs VALUES (1, 2, '2000-01-01', 2.0)");
  AddContract(1, "NULL", ", LuPersBSVSumme, LuPersBSVSparbetrag", ", -100, 50");
  AddContract(2, "NULL");
  Db().Execute(
      "UPDATE LuPersBSV SET LuPersBSVWhrg = 2 WHERE LuPersBSVId = 1;"
      "UPDATE LuPersBSV SET LuPersBSVWhrg = 3 WHERE LuPersBSVId = 2");
  AddPosting(1, 1, "2023-01-01", -150, -150);
  auto contract = Open(1);
  EXPECT_DOUBLE_EQ(contract->GetPaidIn(), -300);
  EXPECT_DOUBLE_EQ(contract->GetContractSum(), -200);
  EXPECT_DOUBLE_EQ(contract->GetPeriodicPayment(), 100);
  auto empty = Open(2);
  EXPECT_DOUBLE_EQ(empty->GetPaidIn(), 0);
  EXPECT_DOUBLE_EQ(empty->GetCurrentValue(), 0);
}

// --- cash flows ----------------------------------------------------------------------------------

TEST_F(BSVFixture, CashFlowsProjectTheSavingsPlanUpToTheAllocationAndTheTarget) {
  AddContract(1, "NULL", ", LuPersBSVZugeteiltAm, LuPersBSVAnsparsumme", ", '2025-04-20', 1800");
  Db().Execute(
      "UPDATE LuPersBSV SET LuPersBSVSparbetrag = 100, LuPersBSVSparIntervall = 3,"
      " LuPersBSVSpardatum = '2024-07-15', LuPersBSVSparTag = 15");
  AddPosting(1, 1, "2024-01-15", 1500, 1500);
  AddPosting(2, 1, "2024-02-15", 100, 1600, 1);
  auto contract = Open(1);
  // Quarterly from the next savings date on the balance of the latest posting: the third
  // instalment would pass the target of 1800.00.
  EXPECT_EQ(Flows(contract->GetLQList(2024, 2025, false)), (Rows{{"2024-01-15", "1500.00"},
                                                                 {"2024-02-15", "100.00"},
                                                                 {"2024-07-15", "100.00"},
                                                                 {"2024-10-15", "100.00"}}));
  // Without a target the allocation on 20 April 2025 ends the plan after January.
  Db().Execute("UPDATE LuPersBSV SET LuPersBSVAnsparsumme = NULL");
  contract->Reopen();
  EXPECT_EQ(Flows(contract->GetLQList(2025, 2024, false)), (Rows{{"2024-01-15", "1500.00"},
                                                                 {"2024-02-15", "100.00"},
                                                                 {"2024-07-15", "100.00"},
                                                                 {"2024-10-15", "100.00"},
                                                                 {"2025-01-15", "100.00"}}));
  EXPECT_DOUBLE_EQ(contract->GetLQAmount(2025, 12, false, true), -100);
  // The plan alone: from January of the year on.
  EXPECT_DOUBLE_EQ(contract->GetLQAmount(2024, 12, true, false), -400);
  EXPECT_EQ(Flows(contract->GetLQTable()), (Rows{{"2024-01-15", "100.00"},
                                                 {"2024-04-15", "100.00"},
                                                 {"2024-07-15", "100.00"},
                                                 {"2024-10-15", "100.00"}}));
}

}  // namespace
