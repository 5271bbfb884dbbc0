// Loans against the private MariaDB server: the schedule rows the loan writes from its
// conditions, the rules of special repayments and of the conditions with their messages, the
// figures of repayment vehicles, the holdings operations (values, cash flows, tax-relevant
// interest, dates, rate), the calculated columns and the loan account.
//
// The view of the current schedule row compares with the server's date, so the rows it is to find
// lie in 2020 to 2024 and the rows it is to pass over in 2099; the clock of the objects stands on
// 1 June 2024.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersKredite.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestHoldingMarks.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class LoanFixture : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lukredit"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersKreditUmsatz; DELETE FROM LuPersKreditZhlgKond;"
        "DELETE FROM LuPersKreditTilgung; DELETE FROM LuPersKreditSicherheit;"
        "DELETE FROM LuPersKredit; DELETE FROM LuKreditTyp; DELETE FROM LuPersKto;"
        "DELETE FROM LuPerson; DELETE FROM LuBeteiligungsArt; DELETE FROM LuWhrgKurs;"
        "DELETE FROM LuWhrg WHERE LuWhrgId > 1;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'), (20, 'Maier');"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoEroeffnung,"
        " LuPersKtoFremd, LuPersKtoTypId) VALUES (100, 10, 'K-100', '2024-01-01', 0, 4),"
        " (101, 10, 'D-101', '2020-01-01', 0, 3), (200, 20, 'K-200', '2020-01-01', 0, 4);"
        "INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
        "INSERT INTO LuWhrgKurs VALUES (1, 2, '2000-01-01', 0.5);"
        "INSERT INTO LuKreditTyp VALUES (1, 'Annuitätendarlehen');"
        // Loan 1 in euros without rows; loan 2 in dollars.
        "INSERT INTO LuPersKredit VALUES (1, 100, 1, 1, 120000, 5000, 0),"
        " (2, 200, 2, NULL, 1000, 0, 0);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'LuPersKr%'");
    ClearTrace();
  }

  static std::unique_ptr<LuPersKredit> OpenLoans(const std::string& where = "") {
    auto loan = std::make_unique<LuPersKredit>();
    loan->AddAllFieldsToStmt(false);
    if (!where.empty()) {
      loan->Stmt->SetLiteral("Val_Id", Variant(std::stoi(where)));
      loan->Stmt->AddCondition("LuPersKreditId", "=", "Val_Id");
    }
    loan->Stmt->AddSort("LuPersKreditId");
    loan->Reopen();
    return loan;
  }
  static std::unique_ptr<LuPersKredit> OpenLoan(int id) { return OpenLoans(std::to_string(id)); }

  // One condition row: Von, Bis (empty: NULL), Zins, StErg, TilgSatz and Rate (empty: NULL),
  // Zahlweise, Zinsberech, Tilgung, ZinsBindg.
  static void Condition(int id, int loan, const std::string& von, const std::string& bis,
                        double zins, double stErg, const std::string& tilgSatz,
                        const std::string& rate, int zahlweise, int zinsberech, int tilgung = 1,
                        int zinsBindg = 0) {
    auto text = [](const std::string& v, bool date) {
      return v.empty() ? std::string("NULL") : date ? "'" + v + "'" : v;
    };
    Db().Execute(
        "INSERT INTO LuPersKreditZhlgKond (LuPersKrZhlgKondId, LuPersKrZhlgKondKrId,"
        " LuPersKrZhlgKondVon, LuPersKrZhlgKondBis, LuPersKrZhlgKondZins,"
        " LuPersKrZhlgKondStErg, LuPersKrZhlgKondTilgSatz, LuPersKrZhlgKondRate,"
        " LuPersKrZhlgKondZahlweise, LuPersKrZhlgKondZinsberech,"
        " LuPersKrZhlgKondTilgung, LuPersKrZhlgKondZinsBindg) VALUES (" +
        std::to_string(id) + ", " + std::to_string(loan) + ", '" + von + "', " + text(bis, true) +
        ", " + std::to_string(zins) + ", " + std::to_string(stErg) + ", " + text(tilgSatz, false) +
        ", " + text(rate, false) + ", " + std::to_string(zahlweise) + ", " +
        std::to_string(zinsberech) + ", " + std::to_string(tilgung) + ", " +
        std::to_string(zinsBindg) + ")");
  }

  // One schedule row: id, loan, date, Zins, Tilgung, SoTi, Rest, StErg (Rate = Tilgung + Zins).
  static void ScheduleRow(int id, int loan, const std::string& date, double zins, double tilgung,
                          double soti, double rest, double stErg = 0) {
    Db().Execute("INSERT INTO LuPersKreditUmsatz VALUES (" + std::to_string(id) + ", " +
                 std::to_string(loan) + ", '" + date + "', " + std::to_string(zins) + ", " +
                 std::to_string(tilgung) + ", " + std::to_string(tilgung + zins) + ", " +
                 std::to_string(soti) + ", " + std::to_string(rest) + ", " + std::to_string(stErg) +
                 ")");
  }

  // The loan's rows as date, Zins, Tilgung, Rate, SoTi, Rest, StErg texts, in date order.
  static Rows StoredRows(int loan) {
    return Db().Query(
        "SELECT DATE_FORMAT(LuPersKrUmsatzDatum, '%d.%m.%Y'), LuPersKrUmsatzZins,"
        " LuPersKrUmsatzTilgung, LuPersKrUmsatzRate, LuPersKrUmsatzSoTi, LuPersKrUmsatzRest,"
        " LuPersKrUmsatzStErg FROM LuPersKreditUmsatz WHERE LuPersKrUmsatzKrId = " +
        std::to_string(loan) + " ORDER BY LuPersKrUmsatzDatum, LuPersKrUmsatzId");
  }
  static int RowCount(int loan) {
    return std::stoi(
        *Db().Scalar("SELECT COUNT(*) FROM LuPersKreditUmsatz WHERE "
                     "LuPersKrUmsatzKrId = " +
                     std::to_string(loan)));
  }

  static std::vector<std::optional<std::string>> R(std::vector<std::string> values) {
    return {values.begin(), values.end()};
  }
};

// --- the schedule --------------------------------------------------------------------------------

TEST_F(LoanFixture, CalcScheduleWritesOneRowPerInterestPeriod) {
  struct Case {
    const char* Name;
    std::function<void()> Conditions;
    double Betrag;
    Rows First;            // the leading rows
    const char* LastDate;  // nullptr: not looked at
  };
  const std::vector<Case> cases = {
      // 2 % repayment, monthly payments, quarterly interest; StErg 100: all interest counts.
      {"percentage",
       [] { Condition(1, 1, "2024-01-01", "", 6, 100, "2", "", 2, 3); },
       120000,
       {R({"31.03.2024", "1800.00", "600.00", "2400.00", "0.00", "119400.00", "1800.00"}),
        R({"30.06.2024", "1791.00", "600.00", "2391.00", "0.00", "118800.00", "1791.00"})},
       nullptr},
      // An annuity of 700; StErg 0: nothing counts.
      {"annuity",
       [] { Condition(1, 1, "2024-01-01", "", 6, 0, "", "700", 2, 3); },
       120000,
       {R({"31.03.2024", "1800.00", "300.00", "2100.00", "0.00", "119700.00", "0.00"})},
       nullptr},
      // Ends 15 May: the last row is dated on the condition's end.
      {"ends 15 May",
       [] { Condition(1, 1, "2024-01-01", "2024-05-15", 6, 50, "2", "", 2, 3); },
       120000,
       {R({"31.03.2024", "1800.00", "600.00", "2400.00", "0.00", "119400.00", "900.00"}),
        R({"15.05.2024", "895.50", "400.00", "1295.50", "0.00", "119000.00", "447.75"})},
       "15.05.2024"},
      // Yearly interest from 1 March: 300 interest days up to the year's end.
      {"yearly from March",
       [] { Condition(1, 1, "2024-03-01", "2024-12-31", 6, 0, "", "700", 2, 5); },
       120000,
       {R({"31.12.2024", "6000.00", "1000.00", "7000.00", "0.00", "119000.00", "0.00"})},
       "31.12.2024"},
      // Paid off by the payment of 1 April, with one day's interest.
      {"payoff",
       [] { Condition(1, 1, "2024-01-01", "", 6, 0, "", "300", 2, 3); },
       1000,
       {R({"31.03.2024", "15.00", "885.00", "900.00", "0.00", "115.00", "0.00"}),
        R({"01.04.2024", "0.02", "115.00", "115.02", "0.00", "0.00", "0.00"})},
       "01.04.2024"},
      // A repayment-free period without end (an instalment stored beside it) runs up to the
      // loan's last condition, an open-ended annuity that is skipped.
      {"repayment-free up to the last condition",
       [] {
         Condition(1, 1, "2024-01-01", "", 6, 0, "", "1000", 2, 3, 0);
         Condition(2, 1, "2025-01-01", "", 6, 0, "", "500", 2, 3);
       },
       120000,
       {R({"31.03.2024", "1800.00", "0.00", "1800.00", "0.00", "120000.00", "0.00"})},
       "31.12.2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute(
        "DELETE FROM LuPersKreditZhlgKond; DELETE FROM LuPersKreditUmsatz;"
        "UPDATE LuPersKredit SET LuPersKreditBetrag = " +
        std::to_string(c.Betrag) + " WHERE LuPersKreditId = 1");
    c.Conditions();
    auto loan = OpenLoan(1);
    loan->CalcSchedule(0, -1);
    const Rows rows = StoredRows(1);
    ASSERT_GE(rows.size(), c.First.size());
    for (size_t i = 0; i < c.First.size(); ++i) EXPECT_EQ(rows[i], c.First[i]) << i;
    if (c.LastDate != nullptr) {
      EXPECT_EQ(rows.back()[0], c.LastDate);
    }
  }
}

TEST_F(LoanFixture, ARepaymentFreePeriodWithoutEndStopsAtTheScheduleLimit) {
  Condition(1, 1, "2024-01-01", "", 6, 0, "", "1000", 2, 3, 0);
  auto loan = OpenLoan(1);
  loan->CalcSchedule(0, -1);
  EXPECT_EQ(RowCount(1), 4 * kLuKreditScheduleYears);
  EXPECT_EQ(StoredRows(1).back()[0], "31.12.2123");
}

TEST_F(LoanFixture, ASkippedAnnuityLeavesTheRowsFromItsStart) {
  // 500 a month do not pay the 7200 of a year's interest.
  ScheduleRow(1, 1, "2024-06-30", 1800, 0, 0, 120000);
  Condition(1, 1, "2024-01-01", "", 6, 0, "", "500", 2, 3);
  auto loan = OpenLoan(1);
  loan->CalcSchedule(0, -1);
  ASSERT_EQ(RowCount(1), 1);
  EXPECT_EQ(StoredRows(1)[0][0], "30.06.2024");
}

TEST_F(LoanFixture, CalcScheduleFromADateKeepsTheRowsBeforeAndStartsFromTheBalance) {
  Condition(1, 1, "2024-01-01", "", 6, 0, "", "1000", 2, 3);
  ScheduleRow(1, 1, "2024-03-31", 1800, 1200, 0, 118800);
  ScheduleRow(2, 1, "2024-06-30", 1782, 1218, 0, 117582);
  auto loan = OpenLoan(1);
  loan->CalcSchedule(EncodeDate(2024, 4, 1), 7500);
  const Rows rows = StoredRows(1);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "31.03.2024");
  // 7500 * 6 % * 90 / 360 = 112.50; 3000 - 112.50 repaid.
  EXPECT_EQ(rows[1], R({"30.06.2024", "112.50", "2887.50", "3000.00", "0.00", "4612.50", "0.00"}));
  EXPECT_EQ(*rows.back()[5], "0.00");
}

// --- special repayments --------------------------------------------------------------------------

TEST_F(LoanFixture, ASpecialRepaymentIsCappedByTheYearsAllowanceAndLowersTheDebt) {
  // Maximum 5000 a year; 1000 and 1500 booked in 2024 already; 700 in 2025 do not count.
  Condition(1, 1, "2024-01-01", "", 6, 0, "", "1000", 2, 3);
  ScheduleRow(1, 1, "2024-03-31", 0, 0, 1000, 20000);
  ScheduleRow(2, 1, "2024-06-30", 0, 0, 1500, 15000);
  ScheduleRow(3, 1, "2024-09-30", 0, 0, 0, 10000);
  ScheduleRow(4, 1, "2025-03-31", 0, 0, 700, 5000);
  auto loan = OpenLoan(1);
  LuPersKreditUmsatz& rows = loan->GetRows();
  ASSERT_TRUE(rows.Locate("LuPersKrUmsatzId", Variant(3)));
  rows.Edit();
  EXPECT_EQ(loan->GetSotiAllowance(2024), 2500);
  EXPECT_EQ(loan->GetSotiAllowance(2025), 4300);
  EXPECT_THROW(rows.FieldByName("LuPersKrUmsatzSoTi").SetValue(Variant(3000.0)), EAbort);
  EXPECT_EQ(rows.FieldByName("LuPersKrUmsatzSoTi").AsFloat(), 2500);
  EXPECT_EQ(rows.FieldByName("LuPersKrUmsatzRest").AsFloat(), 7500);
  rows.Post();

  // The rows after the edited one follow from the new debt.
  const Rows stored = StoredRows(1);
  ASSERT_GE(stored.size(), 4u);
  EXPECT_EQ(stored[2], R({"30.09.2024", "0.00", "0.00", "0.00", "2500.00", "7500.00", "0.00"}));
  EXPECT_EQ(stored[3],
            R({"31.12.2024", "112.50", "2887.50", "3000.00", "0.00", "4612.50", "0.00"}));
  EXPECT_EQ(rows.FieldByName("LuPersKrUmsatzId").AsInteger(), 3);
}

TEST_F(LoanFixture, WithoutAYearlyMaximumABookedSpecialRepaymentCanOnlyBeLowered) {
  Db().Execute("UPDATE LuPersKredit SET LuPersKreditMaxSotiJahr = 0 WHERE LuPersKreditId = 1");
  ScheduleRow(1, 1, "2024-09-30", 0, 0, 500, 10000);
  auto loan = OpenLoan(1);
  LuPersKreditUmsatz& rows = loan->GetRows();
  rows.Edit();
  TField& soti = rows.FieldByName("LuPersKrUmsatzSoTi");
  EXPECT_THROW(soti.SetValue(Variant(600.0)), EAbort);
  EXPECT_EQ(soti.AsFloat(), 500);
  EXPECT_EQ(rows.FieldByName("LuPersKrUmsatzRest").AsFloat(), 10000);
  soti.SetValue(Variant(200.0));
  EXPECT_EQ(rows.FieldByName("LuPersKrUmsatzRest").AsFloat(), 10300);
  rows.Cancel();

  // Nor can it exceed the debt.
  Db().Execute("UPDATE LuPersKredit SET LuPersKreditMaxSotiJahr = 50000 WHERE LuPersKreditId = 1");
  auto rich = OpenLoan(1);
  LuPersKreditUmsatz& rows2 = rich->GetRows();
  rows2.Edit();
  EXPECT_THROW(rows2.FieldByName("LuPersKrUmsatzSoTi").SetValue(Variant(20000.0)), EAbort);
  EXPECT_EQ(rows2.FieldByName("LuPersKrUmsatzSoTi").AsFloat(), 10500);
  EXPECT_EQ(rows2.FieldByName("LuPersKrUmsatzRest").AsFloat(), 0);
  rows2.Cancel();
}

TEST_F(LoanFixture, ARowEnteredWithoutAmountsIsStoredWithZeros) {
  auto loan = OpenLoan(1);
  LuPersKreditUmsatz& rows = loan->GetRows();
  rows.Append();
  rows.FieldByName("LuPersKrUmsatzKrId").SetValue(Variant(1));
  rows.FieldByName("LuPersKrUmsatzDatum").SetValue(Variant::FromDateTime(EncodeDate(2024, 3, 31)));
  rows.FieldByName("LuPersKrUmsatzRest").SetValue(Variant(1000.0));
  rows.Post();
  const Rows want = {{"31.03.2024", "0.00", std::nullopt, "0.00", "0.00", "1000.00", std::nullopt}};
  EXPECT_EQ(StoredRows(1), want);
}

// --- conditions ----------------------------------------------------------------------------------

TEST_F(LoanFixture, ConditionsRefuseContradictoryEntriesWithTheirMessages) {
  auto loan = OpenLoan(1);
  LuPersKreditZhlgKond& conditions = loan->GetConditions();
  conditions.Append();
  conditions.FieldByName("LuPersKrZhlgKondKrId").SetValue(Variant(1));
  conditions.FieldByName("LuPersKrZhlgKondVon")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 1, 1)));
  EXPECT_EQ(conditions.FieldByName("LuPersKrZhlgKondTilgung").AsInteger(), 1);
  EXPECT_EQ(conditions.FieldByName("LuPersKrZhlgKondZinsBindg").AsInteger(), 0);
  EXPECT_EQ(MessageOf<EPlain>([&] { conditions.Post(); }),
            "Wenn die Option \"Tilgung\" gewählt wurde, muß ein Ratenbetrag angegeben werden");
  EXPECT_EQ(conditions.State(), TDataSetState::dsInsert);

  // An annuity refuses a percentage, a percentage an instalment; the refused field stays empty.
  TField& rate = conditions.FieldByName("LuPersKrZhlgKondRate");
  TField& tilgSatz = conditions.FieldByName("LuPersKrZhlgKondTilgSatz");
  rate.SetValue(Variant(500.0));
  EXPECT_EQ(MessageOf<EPlain>([&] { tilgSatz.SetValue(Variant(2.0)); }),
            "Angabe bei Berechnung mit einer Annuität nicht möglich.");
  EXPECT_TRUE(tilgSatz.IsNull());
  rate.SetValue(Variant::Null());
  tilgSatz.SetValue(Variant(2.0));
  EXPECT_EQ(MessageOf<EPlain>([&] { rate.SetValue(Variant(100.0)); }),
            "Angabe bei Berechnung mit einem festen Tilgungssatz nicht möglich.");
  EXPECT_TRUE(rate.IsNull());

  // Switching repayment off clears what belongs to repayment, and refuses it afterwards.
  conditions.FieldByName("LuPersKrZhlgKondErsteZhlg")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 2, 1)));
  conditions.FieldByName("LuPersKrZhlgKondZahlweise").SetValue(Variant(2));
  conditions.FieldByName("LuPersKrZhlgKondTilgung").SetValue(Variant(0));
  for (const char* column : {"LuPersKrZhlgKondRate", "LuPersKrZhlgKondTilgSatz",
                             "LuPersKrZhlgKondErsteZhlg", "LuPersKrZhlgKondZahlweise"}) {
    EXPECT_TRUE(conditions.FieldByName(column).IsNull()) << column;
  }
  for (const char* column : {"LuPersKrZhlgKondRate", "LuPersKrZhlgKondTilgSatz",
                             "LuPersKrZhlgKondErsteZhlg", "LuPersKrZhlgKondZahlweise"}) {
    EXPECT_EQ(MessageOf<EPlain>([&] { conditions.FieldByName(column).SetValue(Variant(3)); }),
              "Angabe bei tilgungsfreier Berechnung nicht möglich.")
        << column;
    EXPECT_TRUE(conditions.FieldByName(column).IsNull()) << column;
  }
  EXPECT_EQ(MessageOf<EPlain>([&] { conditions.Post(); }),
            "Bei tilgungsfreien Zeiträumen muß ein Bis-Datum angegeben werden");
  conditions.FieldByName("LuPersKrZhlgKondBis")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 12, 31)));
  conditions.Post();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuPersKreditZhlgKond WHERE "
                         "LuPersKrZhlgKondTilgung = 0"),
            "1");
}

TEST_F(LoanFixture, PercentagesAndAmountsAreClampedToTheirBounds) {
  auto loan = OpenLoan(1);
  LuPersKreditZhlgKond& conditions = loan->GetConditions();
  conditions.Append();
  struct Case {
    CDbTable* Table;
    const char* Column;
    double Entered;
    double Kept;
  };
  loan->Edit();
  const std::vector<Case> cases = {
      {&conditions, "LuPersKrZhlgKondZins", 120, 100},
      {&conditions, "LuPersKrZhlgKondStErg", -5, 0},
      {&conditions, "LuPersKrZhlgKondTilgSatz", 101, 100},
      {&conditions, "LuPersKrZhlgKondRate", -1, 0},
      {loan.get(), "LuPersKreditDisagio", 120, 100},
      {loan.get(), "LuPersKreditDisagio", -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Column);
    TField& field = c.Table->FieldByName(c.Column);
    if (std::string(c.Column) == "LuPersKrZhlgKondRate") {
      conditions.FieldByName("LuPersKrZhlgKondTilgSatz").SetValue(Variant::Null());
    }
    EXPECT_THROW(field.SetValue(Variant(c.Entered)), EAbort);
    EXPECT_EQ(field.AsFloat(), c.Kept);
  }
  conditions.Cancel();
  loan->Cancel();
}

// --- repayment vehicles --------------------------------------------------------------------------

TEST_F(LoanFixture, ARepaymentVehicleShowsTheFiguresOfItsHolding) {
  Db().Execute(
      "INSERT INTO LuBeteiligungsArt VALUES (2, 'Kredit', 'LuPersKredit'),"
      " (8, 'Versicherung', NULL);"
      "INSERT INTO LuPersKreditTilgung VALUES (1, 1, 8, 5), (2, 1, 2, 0), (3, 1, 2, 2),"
      " (4, 1, 99, 2)");
  // Loan 2 as the vehicle: 400 dollars owed now, paid off in 2099.
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 400);
  ScheduleRow(2, 2, "2099-12-31", 0, 400, 0, 0);
  auto loan = OpenLoan(1);
  CDbTable& vehicles = loan->AddDetail("LuPersKreditTilgung", Variant("LuPersKrTilgKrId"),
                                       Variant("LuPersKreditId"), "LuPersKreditTilgung");
  vehicles.Stmt->AddSort("LuPersKrTilgId");
  vehicles.Reopen();
  struct Want {
    const char* Kind;
    const char* Nr;
    const char* Beginn;
    const char* Ende;
    const char* Stand;
    const char* Einz;
  };
  // A kind without a class, a holding id of 0 or a missing kind show at most the kind's name.
  // A debt reads negative: the loan's value and amount are shown with their sign.
  const std::vector<Want> wants = {
      {"Versicherung", "", "", "", "", ""},
      {"Kredit", "", "", "", "", ""},
      {"Kredit", "K-200", "01.01.2020", "31.12.2099", "-200", "-500"},
      {"", "", "", "", "", ""},
  };
  ASSERT_EQ(vehicles.RecordCount(), static_cast<int>(wants.size()));

  vehicles.First();
  for (const Want& want : wants) {
    SCOPED_TRACE(vehicles.FieldByName("LuPersKrTilgId").AsInteger());
    EXPECT_EQ(vehicles.FieldByName("LuPersKrTilgBetArtBez").AsString(), want.Kind);
    EXPECT_EQ(vehicles.FieldByName("LuPersKrTilgAnlageBez").AsString(), "");
    EXPECT_EQ(vehicles.FieldByName("LuPersKrTilgAnlageNr").AsString(), want.Nr);
    EXPECT_EQ(vehicles.FieldByName("LuPersKrTilgAnlageBeginn").AsString(), want.Beginn);
    EXPECT_EQ(vehicles.FieldByName("LuPersKrTilgAnlageEnde").AsString(), want.Ende);
    EXPECT_EQ(vehicles.FieldByName("LuPersKrTilgAnlageStand").AsString(), want.Stand);
    EXPECT_EQ(vehicles.FieldByName("LuPersKrTilgAnlageEinz").AsString(), want.Einz);
    vehicles.Next();
  }
}

// --- holdings operations -------------------------------------------------------------------------

TEST_F(LoanFixture, ValuesAreDebtsInTheIndexCurrencyWhateverTheirSign) {
  Db().Execute(
      "INSERT INTO LuPersKredit VALUES (3, 200, 2, NULL, -1000, 0, 0),"
      " (4, 200, 1, NULL, 5000, 0, 0), (5, 200, 1, NULL, 0, 0, 0),"
      " (6, 200, 1, NULL, -2000, 0, 0)");
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 400);
  ScheduleRow(2, 4, "2021-06-30", 5, 500, 0, 0);
  ScheduleRow(3, 4, "2099-06-30", 5, 500, 0, 300);
  ScheduleRow(4, 6, "2021-06-30", 5, 500, 0, -1500);
  struct Case {
    int Loan;
    double CurrentValue;
    double PaidIn;
    double ContractSum;
  };
  const std::vector<Case> cases = {
      {1, -120000, -120000, 120000},  // no current row: the amount
      {2, -200, -500, 500},           // 400 and 1000 dollars at 0.5
      {3, -500, -500, -500},          // entered negative: still a debt, in euros
      {4, 0, -5000, 5000},            // paid off: the current row owes nothing
      {5, 0, 0, 0},
      {6, -1500, -2000, -2000},  // entered negative, with a current row that is negative too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Loan);
    auto loan = OpenLoan(c.Loan);
    EXPECT_DOUBLE_EQ(loan->GetCurrentValue(), c.CurrentValue);
    EXPECT_DOUBLE_EQ(loan->GetPaidIn(), c.PaidIn);
    EXPECT_DOUBLE_EQ(loan->GetContractSum(), c.ContractSum);
  }
}

TEST_F(LoanFixture, TaxRelevantInterestAndPaymentsAreSummedPerYear) {
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 600, 10);
  ScheduleRow(2, 2, "2024-03-31", 10, 90, 100, 500, 5);
  ScheduleRow(3, 2, "2024-06-30", 8, 92, 0, 400, 4);
  ScheduleRow(4, 1, "2024-12-31", 1800, 600, 0, 119400, 900);
  auto loans = OpenLoans();
  ASSERT_EQ(loans->RecordCount(), 2);
  // Every loan of the object counts, each in its currency: 900 euros, 9 dollars.
  EXPECT_DOUBLE_EQ(loans->GetTaxValue(0, 2024), 904.5);
  EXPECT_DOUBLE_EQ(loans->GetTaxValue(7, 2020), 5);
  EXPECT_DOUBLE_EQ(loans->GetTaxValue(0, 2023), 0);
  EXPECT_EQ(loans->FieldByName("LuPersKreditId").AsInteger(), 1);

  auto loan = OpenLoan(2);
  struct Case {
    int Code;
    bool Plan;
    double Amount;
  };
  // Principal, interest and (unless planned) special repayments, as an outflow.
  for (const Case& c : {Case{11, false, -150}, Case{11, true, -100}, Case{5, false, 0}}) {
    SCOPED_TRACE(c.Code);
    EXPECT_DOUBLE_EQ(loan->GetLQAmount(2024, c.Code, c.Plan, true), c.Amount);
  }
  EXPECT_DOUBLE_EQ(loans->GetLQAmount(2024, 11, false, false), -150 - 2400);
  EXPECT_DOUBLE_EQ(loan->GetPeriodicPayment(), 100);  // this year's (2024) scheduled payments
  EXPECT_EQ(loan->GetIntervalName(), "jährlich");

  // A row being entered is given up before the years are read.
  loan->GetRows().Append();
  int first = 0;
  int last = 0;
  loan->GetScheduleYears(first, last);
  EXPECT_EQ(loan->GetRows().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(loan->GetRows().RecordCount(), 3);
  EXPECT_EQ(first, 2020);
  EXPECT_EQ(last, 2024);
  OpenLoan(1)->GetScheduleYears(first, last);
  EXPECT_EQ(first, 2024);
  EXPECT_EQ(last, 2024);
}

TEST_F(LoanFixture, DatesRateAndDescriptionsComeFromConditionsRowsAndAccount) {
  Condition(1, 1, "2020-01-01", "2023-12-31", 3, 0, "2", "", 2, 3, 1, 1);
  Condition(2, 1, "2024-01-01", "2028-12-31", 4, 0, "2", "", 2, 3, 1, 1);
  Condition(3, 1, "2029-01-01", "", 5, 0, "2", "", 2, 3);
  ScheduleRow(1, 1, "2024-03-31", 0, 0, 0, 1000);
  ScheduleRow(2, 1, "2040-03-31", 0, 0, 0, 0);
  auto loan = OpenLoan(1);
  EXPECT_EQ(DateToStr(loan->GetDueDate()), "31.12.2028");
  EXPECT_EQ(DateToStr(loan->GetReminderDate()), "31.12.2028");
  EXPECT_EQ(DateToStr(loan->GetEndDate()), "31.03.2040");
  EXPECT_EQ(loan->GetInterestRate(), 4);
  EXPECT_EQ(loan->GetNumber(), "K-100");
  EXPECT_EQ(DateToStr(loan->GetStartDate()), "01.01.2024");
  EXPECT_EQ(loan->GetTypeName(), "Annuitätendarlehen");
  bool capital = false;
  EXPECT_EQ(loan->GetAssetType(capital), 2);
  EXPECT_TRUE(capital);
  LuTaxPositionSet positions;
  positions.set(5);
  loan->GetTaxPositions(positions);
  EXPECT_TRUE(positions.none());

  // In the open-ended condition there is no fixed-rate period: the payoff is due.
  SetFixedNow(EncodeDateTime(2030, 6, 1, 10, 0, 0, 0));
  EXPECT_EQ(DateToStr(loan->GetDueDate()), "31.03.2040");
  EXPECT_EQ(loan->GetInterestRate(), 5);
  SetFixedNow(EncodeDateTime(2019, 6, 1, 10, 0, 0, 0));
  EXPECT_EQ(loan->GetInterestRate(), 0);
  auto other = OpenLoan(2);
  EXPECT_EQ(other->GetDueDate(), 0);
  EXPECT_EQ(other->GetTypeName(), "");
}

// --- calculated columns --------------------------------------------------------------------------

TEST_F(LoanFixture, CalculatedColumnsFollowTheScheduleOnceItChanged) {
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 600);
  ScheduleRow(2, 2, "2024-03-31", 10, 90, 100, 500);
  ScheduleRow(3, 2, "2099-06-30", 8, 92, 0, 0);
  auto loans = OpenLoans();
  ASSERT_TRUE(loans->Locate("LuPersKreditId", Variant(2)));
  EXPECT_EQ(loans->FieldByName("LuPersKreditAktStand").AsFloat(), 500);
  EXPECT_EQ(loans->FieldByName("LuPersKreditSumZhlg").AsFloat(), 100 + 200 + 100);
  EXPECT_EQ(loans->FieldByName("LuPersKreditSumZins").AsFloat(), 38);
  loans->First();
  EXPECT_EQ(loans->FieldByName("LuPersKreditAktStand").AsFloat(), 0);
  EXPECT_EQ(loans->FieldByName("LuPersKreditSumZhlg").AsFloat(), 0);

  // Deleting the rows from 2024 on makes the cached figures stale; they are read anew.
  ASSERT_TRUE(loans->Locate("LuPersKreditId", Variant(2)));
  loans->DeleteRowsFrom(EncodeDate(2024, 1, 1));
  EXPECT_EQ(RowCount(2), 1);
  loans->RecalcFields();
  EXPECT_EQ(loans->FieldByName("LuPersKreditAktStand").AsFloat(), 600);
  EXPECT_EQ(loans->FieldByName("LuPersKreditSumZhlg").AsFloat(), 100);
  EXPECT_EQ(loans->FieldByName("LuPersKreditSumZins").AsFloat(), 20);

  // So does deleting a row of the schedule by hand.
  LuPersKreditUmsatz& rows = loans->GetRows();
  ASSERT_EQ(rows.RecordCount(), 1);
  rows.Delete();
  loans->RecalcFields();
  EXPECT_EQ(loans->FieldByName("LuPersKreditAktStand").AsFloat(), 0);
  EXPECT_EQ(loans->FieldByName("LuPersKreditSumZhlg").AsFloat(), 0);
}

TEST_F(LoanFixture, InsideATransactionTheCalculatedColumnsKeepTheirFormerState) {
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 600);
  auto loan = OpenLoan(2);
  EXPECT_EQ(loan->FieldByName("LuPersKreditAktStand").AsFloat(), 600);
  loan->StartTransaction();
  LuPersKreditUmsatz& rows = loan->GetRows();
  loan->JoinTransaction(rows);
  loan->DeleteRowsFrom(EncodeDate(2020, 1, 1));
  loan->RecalcFields();
  EXPECT_EQ(loan->FieldByName("LuPersKreditAktStand").AsFloat(), 600);
  loan->Commit();
  EXPECT_EQ(RowCount(2), 0);
  loan->RecalcFields();
  EXPECT_EQ(loan->FieldByName("LuPersKreditAktStand").AsFloat(), 0);
}

// --- opening for a person, the account, registration ---------------------------------------------

TEST_F(LoanFixture, OpenForPersonReadsTheLoansOnThePersonsLoanAccounts) {
  Db().Execute("INSERT INTO LuPersKredit VALUES (3, 101, 1, NULL, 10, 0, 0)");
  auto loans = OpenLoans();
  ClearTrace();
  loans->OpenForPerson(10, false);
  EXPECT_EQ(loans->RecordCount(), 1);
  EXPECT_EQ(loans->FieldByName("LuPersKreditId").AsInteger(), 1);
  EXPECT_EQ(loans->OpenedPersonId(), 10);
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT LuPersKredit.LuPersKreditId as LuPersKreditId,"
       "LuPersKredit.LuPersKreditKtoId as LuPersKreditKtoId,"
       "LuPersKredit.LuPersKreditWhrgId as LuPersKreditWhrgId,"
       "LuPersKredit.LuPersKreditTypId as LuPersKreditTypId,"
       "LuPersKredit.LuPersKreditBetrag as LuPersKreditBetrag,"
       "LuPersKredit.LuPersKreditMaxSotiJahr as LuPersKreditMaxSotiJahr,"
       "LuPersKredit.LuPersKreditDisagio as LuPersKreditDisagio ",
       "FROM LuPersKredit LuPersKredit", "WHERE  EXISTS ",
       "(SELECT t1a.LuPersKtoId as LuPersKtoId ", "FROM LuPersKto t1a",
       "WHERE   t1a.LuPersKtoId=LuPersKredit.LuPersKreditKtoId AND t1a.LuPersKtoPersId = 10 AND "
       "t1a.LuPersKtoTypId = 4",
       ")", "ORDER BY LuPersKredit.LuPersKreditId"})));
  // Opened again for another person, the former person's restriction is gone.
  loans->OpenForPerson(20, false);
  EXPECT_EQ(loans->RecordCount(), 1);
  EXPECT_EQ(loans->FieldByName("LuPersKreditId").AsInteger(), 2);
}

TEST_F(LoanFixture, TheLoanAccountShowsLoanAccountsWithTheirLoansFigures) {
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 600);
  LuPersKreditKto accounts;
  accounts.Stmt->AddSort("LuPersKtoId");
  accounts.Reopen();
  ASSERT_EQ(accounts.RecordCount(), 2);  // not the deposit account 101
  accounts.Last();
  EXPECT_EQ(accounts.FieldByName("LuPersKtoId").AsInteger(), 200);
  EXPECT_EQ(accounts.FieldByName("LuPersKreditAktStand").AsFloat(), 600);
  EXPECT_EQ(accounts.FieldByName("LuPersKreditSumZhlg").AsFloat(), 100);
  EXPECT_EQ(accounts.GetLoan().FieldByName("LuPersKreditId").AsInteger(), 2);
  EXPECT_EQ(&accounts.GetLoan().GetAccount(), &accounts);

  accounts.Append();
  accounts.FieldByName("LuPersKtoPersId").SetValue(Variant(10));
  accounts.Post();
  EXPECT_EQ(*Db().Scalar("SELECT LuPersKtoTypId FROM LuPersKto WHERE LuPersKtoId = " +
                         accounts.FieldByName("LuPersKtoId").AsString()),
            "4");
}

TEST_F(LoanFixture, TheLoanClassesAreRegisteredByName) {
  const char* const names[] = {"LuPersKreditKto",     "LuPersKredit",
                               "LuPersKreditUmsatz",  "LuPersKreditZhlgKond",
                               "LuPersKreditTilgung", "LuPersKreditSicherheit"};
  for (const char* name : names) UnregisterDbTableClass(name);
  LuRegisterTableClasses();
  for (const char* name : names) EXPECT_TRUE(FindDbTableClass(name)) << name;
  EXPECT_NE(dynamic_cast<LuPersKreditKto*>(CreateDbTableByClassName("LuPersKreditKto").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<LuPersKredit*>(CreateDbTableByClassName("LuPersKredit").get()), nullptr);
  EXPECT_NE(dynamic_cast<LuPersKreditUmsatz*>(CreateDbTableByClassName("LuPersKreditUmsatz").get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<LuPersKreditZhlgKond*>(CreateDbTableByClassName("LuPersKreditZhlgKond").get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<LuPersKreditTilgung*>(CreateDbTableByClassName("LuPersKreditTilgung").get()),
      nullptr);
  auto sicherheit = CreateDbTableByClassName("LuPersKreditSicherheit");
  ASSERT_NE(dynamic_cast<LuPersKreditSicherheit*>(sicherheit.get()), nullptr);
  sicherheit->Open();
  sicherheit->Append();
  sicherheit->FieldByName("LuPersKrSichKrId").SetValue(Variant(1));
  sicherheit->Post();
  EXPECT_EQ(*Db().Scalar("SELECT MAX(LuPersKrSichId) FROM LuPersKreditSicherheit"), "1001");
}

// --- what the loans leave for the holdings' base
// ---------------------------------------------------

// With the assessment marking on: the account of loan 1 (person 10) is held at a bank and
// elsewhere, loan kind 2 has its name, and nobody has an assessment yet.
class LoanHoldingTest : public LoanFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lukrbase"); }

  void SetUp() override {
    LoanFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuBank; DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuBank VALUES (7, 'Sparkasse Nord');"
        "UPDATE LuPersKto SET LuPersKtoBLZ = 7, LuPersKtoFremd = 1 WHERE LuPersKtoId = 100;"
        "INSERT INTO LuBeteiligungsArt VALUES (2, 'Darlehen', 'LuPersKredit')");
    SetOption("PrmEstAutoGen", "1");
  }

  static MarkedYears Marked() { return ReadMarkedYears(Db()); }

  // Loan 2 (person 20, 1000 USD): 50 a month, interest yearly at 6 %: a row at the end of 2024,
  // the payoff in 2025.
  static void TwoYearAnnuity() {
    Condition(1, 2, "2024-01-01", "2025-12-31", 6, 0, "", "50", 2, 5);
  }
};

TEST_F(LoanHoldingTest, GeneratedRowsAndADeletedLoanMarkTheAccountOwnersYears) {
  TwoYearAnnuity();
  auto loan = OpenLoan(2);
  loan->CalcSchedule(0, -1);
  ASSERT_EQ(RowCount(2), 2);
  EXPECT_EQ(Marked(), Years({{20, 2024, 2025}}));

  // A row changed by hand marks its year; the whole loan marks all years of its rows when it
  // goes, before the row is deleted.
  UnmarkAssessments(Db());
  LuPersKreditUmsatz& rows = loan->GetRows();
  rows.Last();
  rows.Edit();
  rows.FieldByName("LuPersKrUmsatzZins").SetValue(Variant(1.0));
  rows.Post();
  EXPECT_EQ(Marked(), Years({{20, 2025, 2025}}));
  // A rows object of its own finds the owner through a loan of its own.
  UnmarkAssessments(Db());
  LuPersKreditUmsatz standalone;
  standalone.AddAllFieldsToStmt(false);
  standalone.Stmt->AddSort("LuPersKrUmsatzDatum");
  standalone.Reopen();
  standalone.Edit();
  standalone.FieldByName("LuPersKrUmsatzZins").SetValue(Variant(2.0));
  standalone.Post();
  EXPECT_EQ(Marked(), Years({{20, 2024, 2024}}));
  UnmarkAssessments(Db());
  loan->Delete();
  EXPECT_EQ(Marked(), Years({{20, 2024, 2025}}));
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuPersKredit WHERE LuPersKreditId = 2"), "0");

  // A loan without rows marks nothing.
  UnmarkAssessments(Db());
  OpenLoan(1)->MarkTaxYears();
  EXPECT_EQ(Marked(), MarkedYears{});
}

TEST_F(LoanHoldingTest, InsideTheLoansTransactionTheYearsAreMarkedAtTheCommitOnly) {
  TwoYearAnnuity();
  auto loan = OpenLoan(2);
  loan->StartTransaction();
  loan->JoinTransaction(loan->GetRows());
  loan->CalcSchedule(0, -1);
  EXPECT_EQ(Marked(), MarkedYears{});
  loan->Commit();
  EXPECT_EQ(RowCount(2), 2);
  EXPECT_EQ(Marked(), Years({{20, 2024, 2025}}));

  // Rolled back, nothing is marked, not even by the next transaction.
  Db().Execute("DELETE FROM LuEStVeranlagung");
  loan->StartTransaction();
  loan->JoinTransaction(loan->GetRows());
  loan->CalcSchedule(0, -1);
  loan->Rollback();
  loan->StartTransaction();
  loan->Commit();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
}

TEST_F(LoanHoldingTest, ANewOwnerOfTheLoanAccountMarksTheLoansYearsForBothPersons) {
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 600);
  ScheduleRow(2, 2, "2022-06-30", 10, 90, 0, 500);
  LuPersKreditKto accounts;
  accounts.Stmt->AddSort("LuPersKtoId");
  accounts.Reopen();
  ASSERT_TRUE(accounts.Locate("LuPersKtoId", Variant(200)));
  // Inside the account's transaction the years are marked with its commit, not before.
  accounts.StartTransaction();
  accounts.Edit();
  accounts.FieldByName("LuPersKtoPersId").SetValue(Variant(10));
  accounts.Post();
  EXPECT_EQ(Marked(), MarkedYears{});
  accounts.Commit();
  EXPECT_EQ(Marked(), Years({{10, 2020, 2022}, {20, 2020, 2022}}));
  // The former owner is not left as the loan's person.
  EXPECT_EQ(accounts.GetLoan().GetPersonId(), 10);

  // Deleting the account marks the loan's years for its owner.
  UnmarkAssessments(Db());
  accounts.Delete();
  EXPECT_EQ(Marked(), Years({{10, 2020, 2022}}));

  // Marking a loan account without loan marks nothing.
  UnmarkAssessments(Db());
  ASSERT_TRUE(accounts.Locate("LuPersKtoId", Variant(100)));
  accounts.MarkTaxYears(20);
  EXPECT_EQ(Marked(), MarkedYears{});
}

TEST_F(LoanHoldingTest, MovesMarkTheYearAndTheOwnerTheyLeave) {
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 600);
  ScheduleRow(2, 2, "2022-06-30", 10, 90, 0, 500);
  // A row moved to another year: the year it leaves and the year it reaches.
  LuPersKreditUmsatz rows;
  rows.AddAllFieldsToStmt(false);
  rows.Reopen();
  ASSERT_TRUE(rows.Locate("LuPersKrUmsatzId", Variant(2)));
  rows.Edit();
  rows.FieldByName("LuPersKrUmsatzDatum").SetValue(Variant::FromDateTime(EncodeDate(2023, 1, 31)));
  rows.Post();
  EXPECT_EQ(Marked(), (MarkedYears{{20, 2022}, {20, 2023}}));

  // The loan moved to person 10's loan account: the years of its rows for both owners.
  Db().Execute("DELETE FROM LuEStVeranlagung");
  auto loan = OpenLoan(2);
  loan->Edit();
  loan->FieldByName("LuPersKreditKtoId").SetValue(Variant(100));
  loan->Post();
  EXPECT_EQ(Marked(), Years({{10, 2020, 2023}, {20, 2020, 2023}}));
}

TEST_F(LoanHoldingTest, TheCashFlowListHoldsEachRowsPaymentInTheIndexCurrency) {
  ScheduleRow(1, 2, "2020-12-31", 20, 80, 0, 600);
  ScheduleRow(2, 2, "2024-03-31", 10, 90, 100, 400);
  ScheduleRow(3, 2, "2024-06-30", 8, 92, 0, 308);
  ScheduleRow(4, 1, "2024-12-31", 1800, 600, 0, 119400);
  auto loan = OpenLoan(2);
  // Principal, special repayment and interest; 0.5 euros a dollar.
  EXPECT_EQ(ReadFlows(loan->GetLQList(2024, 2024, true)),
            (LQFlows{{"31.03.2024", 100}, {"30.06.2024", 50}}));
  EXPECT_EQ(ReadFlows(loan->GetLQList(2020, 2024, true)),
            (LQFlows{{"31.12.2020", 50}, {"31.03.2024", 100}, {"30.06.2024", 50}}));
  // The planned payments leave the special repayment out; the list holds what was summed.
  EXPECT_DOUBLE_EQ(loan->GetLQAmount(2024, 11, true, true), -100);
  EXPECT_EQ(ReadFlows(loan->GetLQTable()), (LQFlows{{"31.03.2024", 50}, {"30.06.2024", 50}}));
  // Another code leaves the list as it was.
  EXPECT_DOUBLE_EQ(loan->GetLQAmount(2024, 12, false, true), 0);
  EXPECT_EQ(ReadFlows(loan->GetLQTable()).size(), 2u);
  EXPECT_TRUE(ReadFlows(loan->GetLQIncomeExpenseList(2024, 2024)).empty());

  // Every loan of the object in turn.
  auto loans = OpenLoans();
  EXPECT_EQ(ReadFlows(loans->GetLQList(2024, 2024, false)),
            (LQFlows{{"31.12.2024", 2400}, {"31.03.2024", 100}, {"30.06.2024", 50}}));
}

TEST_F(LoanHoldingTest, TheAccountGivesTheBankNameTheHeldElsewhereTextAndThePerson) {
  struct Case {
    int Loan;
    const char* Description;
    const char* Fremd;
    int Person;
  };
  const Case cases[] = {{1, "Sparkasse Nord", "Ja", 10}, {2, "", "Nein", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Loan);
    auto loan = OpenLoan(c.Loan);
    EXPECT_EQ(loan->GetDescription(), c.Description);
    EXPECT_EQ(loan->GetFremdText(), c.Fremd);
    EXPECT_EQ(loan->GetPersonId(), c.Person);
    EXPECT_EQ(loan->GetOwnerPersonId(), c.Person);
  }
}

TEST_F(LoanHoldingTest, TheContractEndFollowUpRemindsOfTheFixedRatePeriodOrThePayoff) {
  SetOption("PrmWVLVertragEnde", "1");
  SetOption("PrmWVLVertragDays", "30");
  Db().Execute("UPDATE LuPerson SET LuPersonMitarbId = 3 WHERE LuPersonId = 10");
  Condition(1, 1, "2024-01-01", "2028-12-31", 4, 0, "2", "", 2, 3, 1, 1);
  ScheduleRow(1, 2, "2030-06-30", 10, 90, 0, 0);
  auto followUps = [] {
    return Db().Query(
        "SELECT LuBenutzerWVLBetId, DATE_FORMAT(LuBenutzerWVLDatumVon, '%Y-%m-%d'),"
        " LuBenutzerWVLPersId, LuBenutzerWVLBetTyp, LuBenutzerWVLArtId, LuBenutzerWVLIntervallId,"
        " LuBenutzerWVLUserId, LuBenutzerWVLBetreff, LuBenutzerWVLText FROM LuBenutzerWVL"
        " ORDER BY 1");
  };
  auto loans = OpenLoans();
  for (loans->First(); !loans->Eof(); loans->Next()) {
    loans->Edit();
    loans->FieldByName("LuPersKreditDisagio").SetValue(Variant(1.0));
    loans->Post();
  }
  // Loan 1 at the end of its fixed-rate period, loan 2 (no bank, no adviser) at its payoff.
  EXPECT_EQ(followUps(),
            (Rows{{"1", "2028-12-01", "10", "2", "5", "1", "3", "Fälligkeit / Ablauf Zinsbindung",
                   "Ablaufdatum: 31.12.2028\r\nAnlageform: Darlehen\r\nNr.: K-100\r\n"
                   "Bezeichnung: Sparkasse Nord"},
                  {"2", "2030-05-31", "20", "2", "5", "1", std::nullopt,
                   "Fälligkeit / Ablauf Zinsbindung",
                   "Ablaufdatum: 30.06.2030\r\nAnlageform: Darlehen\r\nNr.: K-200\r\n"
                   "Bezeichnung: "}}));

  // Without a fixed-rate period or a payoff row the follow-up goes.
  Db().Execute("DELETE FROM LuPersKreditUmsatz");
  ASSERT_TRUE(loans->Locate("LuPersKreditId", Variant(2)));
  loans->Edit();
  loans->FieldByName("LuPersKreditDisagio").SetValue(Variant(2.0));
  loans->Post();
  EXPECT_EQ(*Db().Scalar("SELECT GROUP_CONCAT(LuBenutzerWVLBetId) FROM LuBenutzerWVL"), "1");
}

}  // namespace
