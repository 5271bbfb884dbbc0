// Fund shares against the private MariaDB server: the tax values of the income positions with
// the financing loans' interest spread over them, planned or actual figures per date, the current
// value, the cash flows by code and the rows of the cash-flow list, the display figures, opening
// for a person, the user-defined flags of the value tables, the assessments that tax-result rows,
// a new holder, a delete and a client-side transaction mark, and the contract-end follow-up.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuGFonds.h"
#include "domain/LuPersGFonds.h"
#include "domain/LuPersKredite.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestFundFixture.h"

namespace {

class LuPersGFondsTest : public FundFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lupersgfonds"); }

  // Loan 1 financing share 100, with a schedule row of 2006 whose tax-relevant interest is
  // `stErg`.
  static void FinancingLoan(double stErg) {
    Db().Execute(
        "INSERT INTO LuPersGFondsZuPersKredit VALUES (1, 100, 1);"
        "INSERT INTO LuPersKreditUmsatz VALUES (1, 1, '2006-06-30', 400, 0, 400, 0, 50000, " +
        std::to_string(stErg) + ")");
  }
};

// --- tax values ----------------------------------------------------------------------------------

TEST_F(LuPersGFondsTest, TheLoansInterestIsSpreadOverThePositionsByTheirPart) {
  struct Case {
    const char* Name;
    std::optional<double> LoanStErg;  // no loan link when empty
    double Position6;
    double Position5;
  };
  const std::vector<Case> cases = {
      {"no loan", std::nullopt, 1000, 500},
      // 1000 − 300 × 1000/1500 and 500 − 300 × 500/1500.
      {"loan interest 300", 300.0, 800, 400},
      {"negative loan interest", -50.0, 1000, 500},
      {"no loan interest", 0.0, 1000, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute(
        "DELETE FROM LuPersGFondsStErg; DELETE FROM LuPersGFondsZuPersKredit;"
        "DELETE FROM LuPersKreditUmsatz");
    TaxResult(1, 100, "2006-03-31", 6, 1000, std::nullopt);
    TaxResult(2, 100, "2006-09-30", 5, 500, std::nullopt);
    TaxResult(3, 100, "2007-03-31", 6, 9999, std::nullopt);  // another year
    if (c.LoanStErg) FinancingLoan(*c.LoanStErg);
    auto share = OpenShare(100);
    EXPECT_NEAR(share->GetTaxValue(6, 2006), c.Position6, 1e-9);
    EXPECT_NEAR(share->GetTaxValue(5, 2006), c.Position5, 1e-9);
    EXPECT_EQ(share->GetTaxValue(7, 2006), 0);
  }

  // Results that add up to 0 over the year are not reduced.
  Db().Execute("DELETE FROM LuPersGFondsStErg");
  TaxResult(1, 100, "2006-03-31", 6, 1000, std::nullopt);
  TaxResult(2, 100, "2006-09-30", 5, -1000, std::nullopt);
  auto share = OpenShare(100);
  EXPECT_NEAR(share->GetTaxValue(6, 2006), 1000, 1e-9);
  EXPECT_NEAR(share->GetTaxValue(5, 2006), -1000, 1e-9);
}

TEST_F(LuPersGFondsTest, TheFundsRowOfTheDateDecidesBetweenPlannedAndActual) {
  // Fund 1 reports an actual result for 31 March, none yet for 30 June.
  Db().Execute(
      "INSERT INTO LuGFondsStErg VALUES (1, 1, '2006-03-31', 100), (2, 1, '2006-06-30', NULL)");
  struct Case {
    const char* Name;
    const char* Date;
    double Soll;
    std::optional<double> Ist;
    double Expected;
  };
  const std::vector<Case> cases = {
      {"fund reports actual", "2006-03-31", 10, 20.0, 20},
      {"fund reports actual, share's actual 0", "2006-03-31", 10, 0.0, 0},
      {"fund's actual empty, share's actual filled", "2006-06-30", 10, 20.0, 10},
      {"no fund row, actual filled", "2006-09-30", 10, 20.0, 20},
      {"no fund row, actual 0", "2006-09-30", 10, 0.0, 10},
      {"no fund row, actual empty", "2006-09-30", 10, std::nullopt, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("DELETE FROM LuPersGFondsStErg");
    TaxResult(1, 100, c.Date, 1, c.Soll, c.Ist);
    auto share = OpenShare(100);
    EXPECT_NEAR(share->GetTaxValue(1, 2006), c.Expected, 1e-9);
  }
}

TEST_F(LuPersGFondsTest, ServingTaxValuesAFundWithoutTaxResultsOfItsOwnIsAskedOnce) {
  // Share 100 has results in 2006 and 2007, fund 1 reports none of its own. A share serving the
  // tax values takes the fund's empty answer as it stands for the next year; any other reader
  // asks again at every synchronisation, as for every empty detail.
  TaxResult(1, 100, "2006-03-31", 6, 1000, std::nullopt);
  TaxResult(2, 100, "2007-03-31", 6, 700, 800.0);
  for (const bool taxValuesOnly : {true, false}) {
    SCOPED_TRACE(taxValuesOnly ? "tax values only" : "every reader");
    auto share = OpenShare(100);
    share->SetTaxValuesOnly(taxValuesOnly);
    EXPECT_NEAR(share->GetTaxValue(6, 2006), 1000, 1e-9);
    ClearTrace();
    EXPECT_NEAR(share->GetTaxValue(6, 2007), 800, 1e-9);
    EXPECT_EQ(CountOccurrences("\r\nFROM LuGFondsStErg LuGFondsStErg", Trace()),
              taxValuesOnly ? 0 : 1)
        << Trace();
    // The fund's own row that comes later is read once the fund's rows are read anew.
    if (!taxValuesOnly) continue;
    Db().Execute("INSERT INTO LuGFondsStErg VALUES (1, 1, '2007-03-31', NULL)");
    share->GetGFonds().GetStErg().Close();
    EXPECT_NEAR(share->GetTaxValue(6, 2007), 700, 1e-9);
    Db().Execute("DELETE FROM LuGFondsStErg");
  }
}

TEST_F(LuPersGFondsTest, EveryShareOfThePersonCountsInItsFundsCurrency) {
  TaxResult(1, 100, "2008-03-31", 2, 100, std::nullopt);
  TaxResult(2, 102, "2008-03-31", 2, 300, std::nullopt);   // USD: 150
  TaxResult(3, 102, "2008-04-30", 2, -100, std::nullopt);  // a loss: −50
  TaxResult(4, 101, "2008-03-31", 2, 7, std::nullopt);     // person 20
  auto shares = std::make_unique<LuPersGFonds>();
  shares->AddAllFieldsToStmt(true);
  shares->OpenForPerson(10, false);
  EXPECT_EQ(shares->RecordCount(), 2);
  EXPECT_EQ(shares->OpenedPersonId(), 10);
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT LuPersGFonds.LuPersGFondsId as LuPersGFondsId,"
       "LuPersGFonds.LuPersGFondsPersId as LuPersGFondsPersId,"
       "LuPersGFonds.LuPersGFondsGFId as LuPersGFondsGFId,"
       "LuPersGFonds.LuPersGFondsBeitritt as LuPersGFondsBeitritt,"
       "LuPersGFonds.LuPersGFondsBetSumme as LuPersGFondsBetSumme,"
       "LuPersGFonds.LuPersGFondsFremd as LuPersGFondsFremd ",
       "FROM LuPersGFonds LuPersGFonds", "WHERE LuPersGFonds.LuPersGFondsPersId = 10", ""})));
  EXPECT_NEAR(shares->GetTaxValue(2, 2008), 100 + 150 - 50, 1e-9);
  // Opened again for the other person: the former condition goes.
  shares->OpenForPerson(20, false);
  EXPECT_EQ(shares->RecordCount(), 1);
  EXPECT_NEAR(shares->GetTaxValue(2, 2008), 7, 1e-9);

  LuTaxPositionSet positions;
  shares->GetTaxPositions(positions);
  EXPECT_EQ(positions, LuTaxIncomePositions());
}

// A fund currency without a rate: amounts of 0 need none, any other amount raises the currency's
// message.
TEST_F(LuPersGFondsTest, AMissingRateOfTheFundsCurrencyIsAnError) {
  Db().Execute(
      "INSERT INTO LuWhrg VALUES (3, 'CHF', 1);"
      "UPDATE LuGFonds SET LuGFondsWhrgId = 3 WHERE LuGFondsId = 2");
  TaxResult(1, 102, "2006-03-31", 6, 0, std::nullopt);
  CashFlow(1, 102, "2006-03-31", 0, std::nullopt);
  auto share = OpenShare(102);
  EXPECT_EQ(share->GetTaxValue(6, 2006), 0);
  EXPECT_EQ(share->GetLQAmount(2006, 14, true, true), 0);
  const std::string message = "Es wurde kein Kurs für CHF am bwz. vor dem 31.03.2006 gefunden!";
  Db().Execute(
      "UPDATE LuPersGFondsStErg SET LuPersGFStErgSoll = 10;"
      "UPDATE LuPersGFondsLQ SET LuPersGFLQSoll = 10");
  share = OpenShare(102);
  EXPECT_EQ(MessageOf<EPlain>([&] { share->GetTaxValue(6, 2006); }), message);
  EXPECT_EQ(MessageOf<EPlain>([&] { share->GetLQAmount(2006, 14, true, true); }), message);
  EXPECT_EQ(MessageOf<EPlain>([&] { share->GetCurrentValue(); }),
            "Es wurde kein Kurs für CHF am bwz. vor dem 01.06.2024 gefunden!");
}

// --- current value, cash flows -------------------------------------------------------------------

TEST_F(LuPersGFondsTest, TheCurrentValueIsTheLastResidualValueUpToThisYear) {
  struct Case {
    const char* Name;
    int Share;
    const char* Rows;  // residual values (id, share, year, value); empty: none
    double Expected;
  };
  const std::vector<Case> cases = {
      {"no residual value", 100, "", 10000},
      {"only a future residual value", 100, "(1, 100, 2030, 7000)", 10000},
      {"the last one in row order", 100,
       "(1, 100, 2020, 8000), (2, 100, 2024, 7000), "
       "(3, 100, 2019, 9000), (4, 100, 0, 1)",
       9000},
      {"a residual value of 0", 100, "(1, 100, 2020, 0)", 0},
      {"in the fund's currency", 102, "(1, 102, 2020, 1000)", 500},
      {"subscribed amount in the fund's currency", 102, "", 1000},
      {"a negative residual value is converted as well", 102, "(1, 102, 2020, -100)", -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("DELETE FROM LuPersGFondsRestwert");
    if (*c.Rows != '\0') {
      Db().Execute(
          "INSERT INTO LuPersGFondsRestwert (LuPersGFRWId, LuPersGFRWPersGFId, LuPersGFRWJahr, "
          "LuPersGFRWWert) VALUES " +
          std::string(c.Rows));
    }
    auto share = OpenShare(c.Share);
    EXPECT_NEAR(share->GetCurrentValue(), c.Expected, 1e-9);
  }
}

TEST_F(LuPersGFondsTest, Code14IsTheYearsCashFlowsLessItsPayments) {
  // Fund 1 has reported the actual flow of 30 June 2010 but not yet that of 31 December.
  Db().Execute(
      "INSERT INTO LuGFondsLQ VALUES (1, 1, '2010-06-30', 1, 0), (2, 1, '2010-12-31', NULL, 0);"
      "INSERT INTO LuPersGFondsEinzahlung (LuPersGFEinzId, LuPersGFEinzPersGFId, "
      "LuPersGFEinzDatum, LuPersGFEinzWert) VALUES (1, 100, '2010-02-01', 2000),"
      " (2, 100, '2011-02-01', 9999), (3, 102, '2010-02-01', 400)");
  CashFlow(1, 100, "2010-06-30", 300, 350.0);
  CashFlow(2, 100, "2010-12-31", 300, 380.0);         // the planned 300 counts
  CashFlow(3, 100, "2010-11-30", 4000, 4200.0, 1);    // sale
  CashFlow(4, 102, "2010-06-30", 100, std::nullopt);  // USD, fund 2 has no rows: 50
  CashFlow(5, 100, "2011-06-30", 500, 0.0);
  auto shares = OpenShares("");
  ASSERT_TRUE(shares->Locate("LuPersGFondsId", Variant(100)));
  struct Case {
    const char* Name;
    int Code;
    bool Plan;
    bool CurrentOnly;
    double Expected;
  };
  const std::vector<Case> cases = {
      {"actual: flows and sale less payments", 14, false, true, 350 + 300 + 4200 - 2000},
      {"plan: the flows without the sale", 14, true, true, 350 + 300},
      {"all shares", 14, false, false, 350 + 300 + 4200 + 50 - 2000 - 200},
      {"all shares, plan", 14, true, false, 350 + 300 + 50},
      {"another code", 12, false, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(shares->GetLQAmount(2010, c.Code, c.Plan, c.CurrentOnly), c.Expected, 1e-9)
        << c.Name;
  }
  // The payments are summed in an emptied list: the list keeps only the cash flows. The current
  // share stays current.
  shares->GetLQAmount(2010, 14, false, true);
  EXPECT_EQ(ReadFlows(shares->GetLQTable()),
            (LQFlows{{"30.06.2010", 350}, {"31.12.2010", 300}, {"30.11.2010", 4200}}));
  EXPECT_EQ(shares->FieldByName("LuPersGFondsId").AsInteger(), 100);
  shares->GetLQAmount(2010, 14, true, false);
  EXPECT_EQ(ReadFlows(shares->GetLQTable()),
            (LQFlows{{"30.06.2010", 350}, {"31.12.2010", 300}, {"30.06.2010", 50}}));
  // Another code leaves the list empty.
  shares->GetLQAmount(2010, 12, false, false);
  EXPECT_EQ(ReadFlows(shares->GetLQTable()), LQFlows{});

  // The capital side: sale proceeds negative, the subscribed amount positive.
  EXPECT_EQ(ReadFlows(shares->GetLQList(2005, 2010, true)),
            (LQFlows{{"30.11.2010", -4200}, {"01.03.2005", 10000}}));
  // Share 102 in USD; each list starts empty.
  EXPECT_EQ(ReadFlows(shares->GetLQList(2007, 2007, false)), (LQFlows{{"01.07.2007", 1000}}));
  // Income and expenses: the flows without the sale, of all shares.
  EXPECT_EQ(
      ReadFlows(shares->GetLQIncomeExpenseList(2010, 2011)),
      (LQFlows{{"30.06.2010", 350}, {"31.12.2010", 300}, {"30.06.2011", 500}, {"30.06.2010", 50}}));
  EXPECT_EQ(&shares->GetLQIncomeExpenseList(2012, 2012), &shares->GetLQTable());
  EXPECT_EQ(ReadFlows(shares->GetLQTable()), LQFlows{});
}

// --- what the holdings' callers show -------------------------------------------------------------

TEST_F(LuPersGFondsTest, TheSharesTextsDatesAndFigures) {
  Db().Execute(
      "INSERT INTO LuPersGFonds VALUES (103, 20, 99, NULL, -400, 0),"
      " (104, 20, 2, '2008-01-01', -400, 0)");
  struct Case {
    int Share;
    const char* Description;
    const char* TypeName;
    int RiskClass;
    const char* Start;
    const char* End;
    double PaidIn;
  };
  const std::vector<Case> cases = {
      {100, "Windpark Nord", "Energie", 3, "01.03.2005", "31.12.2030", 10000},
      {102, "Schiff", "", 0, "01.07.2007", "", 1000},
      // Without its fund the amounts count as index-currency amounts.
      {103, "", "", 0, "", "", -400},
      // A negative amount is converted like a positive one.
      {104, "Schiff", "", 0, "01.01.2008", "", -200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Share);
    auto share = OpenShare(c.Share);
    EXPECT_EQ(share->GetDescription(), c.Description);
    EXPECT_EQ(share->GetTypeName(), c.TypeName);
    EXPECT_EQ(share->GetRiskClass(), c.RiskClass);
    const TDateTime start = share->GetStartDate();
    EXPECT_EQ(start > 0 ? DateToStr(start) : "", c.Start);
    const TDateTime end = share->GetEndDate();
    EXPECT_EQ(end > 0 ? DateToStr(end) : "", c.End);
    EXPECT_NEAR(share->GetPaidIn(), c.PaidIn, 1e-9);
    EXPECT_NEAR(share->GetContractSum(), c.PaidIn, 1e-9);
  }
  auto share = OpenShare(100);
  bool capital = false;
  EXPECT_EQ(share->GetAssetType(capital), 11);
  EXPECT_TRUE(capital);
  EXPECT_EQ(share->GetPeriodicPayment(), 0);
  EXPECT_EQ(share->GetIntervalName(), "");
  EXPECT_EQ(share->GetNumber(), "");
  EXPECT_EQ(share->GetKeyFieldName(), "LuPersGFondsId");
  EXPECT_EQ(share->GetPersonFieldName(), "LuPersGFondsPersId");
  EXPECT_EQ(share->GetTaxPersonFieldName(), "LuPersGFondsPersId");
  EXPECT_EQ(share->GetPersonId(), 10);
  EXPECT_EQ(share->GetFremdText(), GetTrueFalseDesc(0));
  EXPECT_EQ(OpenShare(101)->GetFremdText(), GetTrueFalseDesc(1));
  EXPECT_EQ(OpenShare(999)->GetFremdText(), "");
}

TEST_F(LuPersGFondsTest, ANewShareAndItsRowsTakeTheirKeysAndFlags) {
  auto share = OpenShare(100);
  share->Append();
  share->FieldByName("LuPersGFondsPersId").SetValue(Variant(20));
  share->FieldByName("LuPersGFondsGFId").SetValue(Variant(2));
  share->Post();
  EXPECT_EQ(Db().Query("SELECT LuPersGFondsId, LuPersGFondsFremd FROM LuPersGFonds WHERE "
                       "LuPersGFondsId > 1000"),
            (FundRows{{"1001", "0"}}));

  // Rows a user enters carry the user's flags; the link to a loan its key.
  LuPersGFondsRestwert& values = share->GetRestwerte();
  values.Append();
  values.FieldByName("LuPersGFRWPersGFId").SetValue(Variant(1001));
  values.FieldByName("LuPersGFRWJahr").SetValue(Variant(2020));
  values.Post();
  LuPersGFondsZuPersKredit& links = share->GetKredite();
  links.Append();
  links.FieldByName("LuPersGFondsZuKrPersGFId").SetValue(Variant(1001));
  links.FieldByName("LuPersGFondsZuKrPersKrId").SetValue(Variant(1));
  links.Post();
  EXPECT_EQ(Db().Query("SELECT LuPersGFRWId, LuPersGFRWWertBenutzerdef, LuPersGFRWErbBenutzerdef, "
                       "LuPersGFRWSchenkBenutzerdef FROM LuPersGFondsRestwert"),
            (FundRows{{"1001", "1", "1", "1"}}));
  EXPECT_EQ(*Db().Scalar("SELECT LuPersGFondsZuKrId FROM LuPersGFondsZuPersKredit"), "1001");
}

TEST_F(LuPersGFondsTest, AFlagIsSetForAValueAUserChangesAndNeverCleared) {
  Db().Execute(
      "INSERT INTO LuPersGFondsLQ VALUES (1, 100, '2010-06-30', 300, 350, 0, 0, 0);"
      "INSERT INTO LuPersGFondsEinzahlung VALUES (1, 100, '2010-02-01', 2000, 0);"
      "INSERT INTO LuPersGFondsRestwert VALUES (1, 100, 2020, 8000, 7000, 6000, 0, 1, 0)");
  auto share = OpenShare(100);
  auto flags = [](const std::string& table, const std::string& columns) {
    return Db().Query("SELECT " + columns + " FROM " + table).at(0);
  };
  using Row = std::vector<std::optional<std::string>>;

  // Unchanged values leave the flags as they were; a changed one sets its own.
  LuPersGFondsLQ& lq = share->GetLQ();
  lq.Edit();
  lq.FieldByName("LuPersGFLQIst").SetValue(Variant(360.0));
  lq.Post();
  EXPECT_EQ(flags("LuPersGFondsLQ", "LuPersGFLQSollBenutzerdef, LuPersGFLQIstBenutzerdef"),
            (Row{"0", "1"}));
  // Set back to the stored value: the flag stays.
  lq.Edit();
  lq.FieldByName("LuPersGFLQIst").SetValue(Variant(350.0));
  lq.Post();
  EXPECT_EQ(flags("LuPersGFondsLQ", "LuPersGFLQSollBenutzerdef, LuPersGFLQIstBenutzerdef"),
            (Row{"0", "1"}));

  // A change of another column only keeps what is set.
  LuPersGFondsRestwert& values = share->GetRestwerte();
  values.Edit();
  values.FieldByName("LuPersGFRWJahr").SetValue(Variant(2021));
  values.Post();
  EXPECT_EQ(flags("LuPersGFondsRestwert",
                  "LuPersGFRWWertBenutzerdef, LuPersGFRWErbBenutzerdef, "
                  "LuPersGFRWSchenkBenutzerdef"),
            (Row{"0", "1", "0"}));
  values.Edit();
  values.FieldByName("LuPersGFRWSchenkung").SetValue(Variant::Null());
  values.Post();
  EXPECT_EQ(flags("LuPersGFondsRestwert",
                  "LuPersGFRWWertBenutzerdef, LuPersGFRWErbBenutzerdef, "
                  "LuPersGFRWSchenkBenutzerdef"),
            (Row{"0", "1", "1"}));

  LuPersGFondsEinzahlung& payments = share->GetEinzahlungen();
  payments.Edit();
  payments.FieldByName("LuPersGFEinzWert").SetValue(Variant(2000.0));
  payments.Post();
  EXPECT_EQ(flags("LuPersGFondsEinzahlung", "LuPersGFEinzBenutzerdef"), (Row{"0"}));
  payments.Edit();
  payments.FieldByName("LuPersGFEinzWert").SetValue(Variant(2500.0));
  payments.Post();
  EXPECT_EQ(flags("LuPersGFondsEinzahlung", "LuPersGFEinzBenutzerdef"), (Row{"1"}));
  // None of these rows marks an assessment.
  EXPECT_EQ(Marked(), MarkedYears{});
}

// --- marking -------------------------------------------------------------------------------------

TEST_F(LuPersGFondsTest, TaxResultRowsMarkTheYearsTheyTouch) {
  TaxResult(1, 100, "2004-03-31", 6, 100, std::nullopt);
  TaxResult(2, 100, "2009-03-31", 6, 100, std::nullopt);
  auto share = OpenShare(100);
  LuPersGFondsStErg& rows = share->GetStErg();
  rows.Append();
  rows.FieldByName("LuPersGFStErgPersGFId").SetValue(Variant(100));
  rows.FieldByName("LuPersGFStErgDatum").SetValue(Variant::FromDateTime(EncodeDate(2006, 5, 15)));
  rows.FieldByName("LuPersGFStErgEstPos").SetValue(Variant(6));
  rows.FieldByName("LuPersGFStErgSoll").SetValue(Variant(1000.0));
  rows.Post();
  EXPECT_EQ(Marked(), Years({{10, 2006, 2006}}));
  EXPECT_EQ(Db().Query("SELECT LuPersGFStErgId, LuPersGFStErgSollBenutzerdef, "
                       "LuPersGFStErgIstBenutzerdef FROM LuPersGFondsStErg WHERE "
                       "LuPersGFStErgId > 2"),
            (FundRows{{"1001", "1", "1"}}));

  // An unmodified post marks nothing; a row moved to another year marks both years.
  UnmarkAssessments(Db());
  rows.Edit();
  rows.Post();
  EXPECT_EQ(Marked(), MarkedYears{});
  rows.Edit();
  rows.FieldByName("LuPersGFStErgDatum").SetValue(Variant::FromDateTime(EncodeDate(2007, 1, 15)));
  rows.Post();
  EXPECT_EQ(Marked(), Years({{10, 2006, 2007}}));
  UnmarkAssessments(Db());
  rows.Edit();
  rows.FieldByName("LuPersGFStErgIst").SetValue(Variant(900.0));
  rows.Post();
  EXPECT_EQ(Marked(), Years({{10, 2007, 2007}}));

  // A delete marks the year of the row being deleted.
  UnmarkAssessments(Db());
  ASSERT_TRUE(rows.Locate("LuPersGFStErgId", Variant(1)));
  rows.Delete();
  EXPECT_EQ(Marked(), Years({{10, 2004, 2004}}));

  // All years of the share's tax results at once; a pending edit is dropped first.
  UnmarkAssessments(Db());
  rows.Edit();
  rows.FieldByName("LuPersGFStErgDatum").SetValue(Variant::FromDateTime(EncodeDate(2001, 1, 1)));
  MarkPersGFondsTaxYears(*share);
  EXPECT_EQ(Marked(), Years({{10, 2007, 2009}}));
  EXPECT_EQ(rows.State(), TDataSetState::dsBrowse);
  int first = -1;
  int last = -1;
  UnmarkAssessments(Db());
  auto other = OpenShare(102);
  other->GetTaxResultYearRange(first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  other->MarkTaxYears();
  EXPECT_EQ(Marked(), MarkedYears{});
}

// A tax-result object of its own finds its share through the row.
TEST_F(LuPersGFondsTest, ATaxResultObjectOfItsOwnMarksThroughItsRowsShare) {
  TaxResult(1, 101, "2008-03-31", 6, 100, std::nullopt);
  LuPersGFondsStErg rows;
  rows.AddAllFieldsToStmt(false);
  rows.Reopen();
  ASSERT_EQ(rows.RecordCount(), 1);
  rows.Edit();
  rows.FieldByName("LuPersGFStErgSoll").SetValue(Variant(200.0));
  rows.Post();
  EXPECT_EQ(Marked(), Years({{20, 2008, 2008}}));
  EXPECT_EQ(rows.GetPersGFonds().FieldByName("LuPersGFondsId").AsInteger(), 101);
}

// --- the assessments as the holdings' base writes them ------------------------------------------

class LuPersGFondsMarkingTest : public LuPersGFondsTest {
 protected:
  // Year, changed mark and automatic mark of the person's assessments.
  static FundRows Assessments(int person) {
    return Db().Query(
        "SELECT v.LuEStVeranlagungJahr, v.LuEStVeranlagungGeaendert, "
        "v.LuEStVeranlagungAutoBerech FROM LuEStVeranlagung v JOIN LuPersEStVeranlagung p ON "
        "p.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId WHERE p.LuPersEStVeranlPersId = " +
        std::to_string(person) + " ORDER BY v.LuEStVeranlagungJahr");
  }
};

TEST_F(LuPersGFondsMarkingTest, ATaxResultOfMay2006MarksTheAssessmentOf2006) {
  LuPersGFonds share;
  share.AddAllFieldsToStmt(false);
  share.OpenForPerson(10, false);
  ASSERT_TRUE(share.Locate("LuPersGFondsId", Variant(100)));
  LuPersGFondsStErg& rows = share.GetStErg();
  rows.Append();
  rows.FieldByName("LuPersGFStErgPersGFId").SetValue(Variant(100));
  rows.FieldByName("LuPersGFStErgDatum").SetValue(Variant::FromDateTime(EncodeDate(2006, 5, 15)));
  rows.FieldByName("LuPersGFStErgSoll").SetValue(Variant(1000.0));
  rows.Post();
  EXPECT_EQ(Assessments(10), (FundRows{{"2006", "1", "1"}}));
  EXPECT_TRUE(Assessments(20).empty());
}

TEST_F(LuPersGFondsMarkingTest, ANewHolderAndADeleteMarkTheYearsOfTheTaxResults) {
  TaxResult(1, 100, "2006-03-31", 6, 100, std::nullopt);
  TaxResult(2, 100, "2007-03-31", 6, 100, std::nullopt);
  LuPersGFonds share;
  share.AddAllFieldsToStmt(false);
  share.OpenForPerson(10, false);
  ASSERT_TRUE(share.Locate("LuPersGFondsId", Variant(100)));
  // A change that keeps the holder marks nothing.
  share.Edit();
  share.FieldByName("LuPersGFondsBetSumme").SetValue(Variant(12000.0));
  share.Post();
  EXPECT_EQ(Marked(), MarkedYears{});
  share.Edit();
  share.FieldByName("LuPersGFondsPersId").SetValue(Variant(20));
  share.Post();
  EXPECT_EQ(Assessments(10), (FundRows{{"2006", "1", "1"}, {"2007", "1", "1"}}));
  EXPECT_EQ(Assessments(20), (FundRows{{"2006", "1", "1"}, {"2007", "1", "1"}}));
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  share.Delete();
  EXPECT_EQ(Assessments(20), (FundRows{{"2006", "1", "1"}, {"2007", "1", "1"}}));
  EXPECT_EQ(Assessments(10), (FundRows{{"2006", "0", "1"}, {"2007", "0", "1"}}));
}

TEST_F(LuPersGFondsMarkingTest, DeletingAFundMarksTheAssessmentsOfBothHolders) {
  TaxResult(1, 100, "2006-03-31", 6, 100, std::nullopt);
  TaxResult(2, 101, "2008-03-31", 6, 100, std::nullopt);
  LuGFonds funds;
  funds.AddAllFieldsToStmt(false);
  funds.Reopen();
  ASSERT_TRUE(funds.Locate("LuGFondsId", Variant(1)));
  funds.Delete();
  EXPECT_EQ(Assessments(10), (FundRows{{"2006", "1", "1"}}));
  EXPECT_EQ(Assessments(20), (FundRows{{"2008", "1", "1"}}));
}

// Inside the share's client-side transaction the years wait in the queue for the commit: those of
// a tax result posted in it, and those of a new holder (the cached row counting as a tax result)
// for both holders.
TEST_F(LuPersGFondsMarkingTest, InsideTheSharesTransactionTheYearsAreMarkedAtTheCommitOnly) {
  TaxResult(1, 100, "2005-03-31", 6, 100, std::nullopt);
  auto share = OpenShare(100);
  LuPersGFondsStErg& rows = share->GetStErg();
  share->StartTransaction();
  share->JoinTransaction(rows);
  rows.Append();
  rows.FieldByName("LuPersGFStErgPersGFId").SetValue(Variant(100));
  rows.FieldByName("LuPersGFStErgDatum").SetValue(Variant::FromDateTime(EncodeDate(2006, 5, 15)));
  rows.FieldByName("LuPersGFStErgSoll").SetValue(Variant(1000.0));
  rows.Post();
  share->Edit();
  share->FieldByName("LuPersGFondsPersId").SetValue(Variant(20));
  share->Post();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
  share->Commit();
  EXPECT_EQ(Marked(), Years({{10, 2005, 2006}, {20, 2005, 2006}}));
  EXPECT_EQ(Db().Query("SELECT LuPersGFStErgId FROM LuPersGFondsStErg ORDER BY 1"),
            (FundRows{{"1"}, {"1001"}}));

  // Rolled back, nothing is marked, not even at the next commit.
  Db().Execute("DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung");
  share->StartTransaction();
  share->JoinTransaction(rows);
  rows.Append();
  rows.FieldByName("LuPersGFStErgPersGFId").SetValue(Variant(100));
  rows.FieldByName("LuPersGFStErgDatum").SetValue(Variant::FromDateTime(EncodeDate(2008, 1, 31)));
  rows.Post();
  ASSERT_TRUE(rows.Locate("LuPersGFStErgId", Variant(1)));
  rows.Delete();
  share->Edit();
  share->FieldByName("LuPersGFondsPersId").SetValue(Variant(10));
  share->Post();
  share->Rollback();
  share->StartTransaction();
  share->Commit();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
  EXPECT_EQ(Db().Query("SELECT LuPersGFStErgId FROM LuPersGFondsStErg ORDER BY 1"),
            (FundRows{{"1"}, {"1001"}}));
  EXPECT_EQ(*Db().Scalar("SELECT LuPersGFondsPersId FROM LuPersGFonds WHERE LuPersGFondsId = 100"),
            "20");
}

// A tax-result object in a transaction of its own: its share marks when the rows are written.
TEST_F(LuPersGFondsMarkingTest, ATaxResultObjectsOwnTransactionMarksAtItsCommit) {
  TaxResult(1, 101, "2008-03-31", 6, 100, std::nullopt);
  LuPersGFondsStErg rows;
  rows.AddAllFieldsToStmt(false);
  rows.Reopen();
  ASSERT_EQ(rows.RecordCount(), 1);
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    rows.StartTransaction();
    rows.Edit();
    rows.FieldByName("LuPersGFStErgSoll").SetValue(Variant(commit ? 300.0 : 200.0));
    rows.Post();
    EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
    if (commit) {
      rows.Commit();
    } else {
      rows.Rollback();
    }
  }
  EXPECT_EQ(Marked(), Years({{20, 2008, 2008}}));
  EXPECT_EQ(*Db().Scalar("SELECT LuPersGFStErgSoll FROM LuPersGFondsStErg"), "300.00");
}

// The share reminds of the fund's end: 31 December of its end year, less the lead time.
TEST_F(LuPersGFondsTest, TheContractEndFollowUpFallsOn31DecemberOfTheFundsEndYear) {
  SetOption("PrmWVLVertragEnde", "1");
  SetOption("PrmWVLVertragDays", "30");
  Db().Execute(
      "UPDATE LuPerson SET LuPersonMitarbId = 3 WHERE LuPersonId = 10;"
      "DELETE FROM LuBeteiligungsArt;"
      "INSERT INTO LuBeteiligungsArt VALUES (11, 'Geschlossene Fonds', 'LuPersGFonds')");
  auto followUps = [] {
    return Db().Query(
        "SELECT LuBenutzerWVLBetId, DATE_FORMAT(LuBenutzerWVLDatumVon, '%Y-%m-%d'),"
        " LuBenutzerWVLPersId, LuBenutzerWVLBetTyp, LuBenutzerWVLArtId, LuBenutzerWVLIntervallId,"
        " LuBenutzerWVLUserId, LuBenutzerWVLBetreff, LuBenutzerWVLText FROM LuBenutzerWVL"
        " ORDER BY 1");
  };
  const std::string text =
      "Ablaufdatum: 31.12.2030\r\nAnlageform: Geschlossene Fonds\r\nNr.: \r\n"
      "Bezeichnung: Windpark Nord";
  auto shares = OpenShares();
  for (shares->First(); !shares->Eof(); shares->Next()) {
    shares->Edit();
    shares->FieldByName("LuPersGFondsFremd").SetValue(Variant(1));
    shares->Post();
  }
  // Fund 2 has no end year: no follow-up for share 102.
  EXPECT_EQ(followUps(), (FundRows{{"100", "2030-12-01", "10", "11", "5", "1", "3",
                                    "Fälligkeit / Ablauf Zinsbindung", text},
                                   {"101", "2030-12-01", "20", "11", "5", "1", std::nullopt,
                                    "Fälligkeit / Ablauf Zinsbindung", text}}));

  // A share that moves to a fund without an end loses its follow-up, one that moves in gets one,
  // and so does a new share; a new holder takes the follow-up over.
  ASSERT_TRUE(shares->Locate("LuPersGFondsId", Variant(100)));
  shares->Edit();
  shares->FieldByName("LuPersGFondsGFId").SetValue(Variant(2));
  shares->Post();
  ASSERT_TRUE(shares->Locate("LuPersGFondsId", Variant(102)));
  shares->Edit();
  shares->FieldByName("LuPersGFondsGFId").SetValue(Variant(1));
  shares->Post();
  shares->Append();
  shares->FieldByName("LuPersGFondsPersId").SetValue(Variant(20));
  shares->FieldByName("LuPersGFondsGFId").SetValue(Variant(1));
  shares->Post();
  ASSERT_TRUE(shares->Locate("LuPersGFondsId", Variant(101)));
  shares->Edit();
  shares->FieldByName("LuPersGFondsPersId").SetValue(Variant(10));
  shares->Post();
  EXPECT_EQ(
      Db().Query("SELECT LuBenutzerWVLBetId, LuBenutzerWVLPersId,"
                 " DATE_FORMAT(LuBenutzerWVLDatumVon, '%Y-%m-%d') FROM LuBenutzerWVL"
                 " ORDER BY 1"),
      (FundRows{
          {"101", "10", "2030-12-01"}, {"102", "10", "2030-12-01"}, {"1001", "20", "2030-12-01"}}));
}

}  // namespace
