// Securities holdings and their transactions against the private MariaDB server: the rules that
// fill shares, amounts and balances, the predecessor in (date, key) order, the recomputation of
// generated rows after a user row or a delete, the savings plan (the 31st, the end date, moving
// the next date back, a one-off plan), the tax values of positions 5 and 39, the cash flows and
// the current state, the assessments the holdings and depots mark and the flows of the cash-flow
// list.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersWertpapiere.h"
#include "domain/LuWertpapiere.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestHoldingMarks.h"
#include "tests/support/SessionStatements.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
// EUR is the index currency, 1 USD = 0.8 EUR. Security 1 (EUR, fixed income 3.5 %) has bid 48
// and ask 50 from 1 January 2024, security 2 (EUR) no price, security 3 is in USD. Person 10 has
// depot 100 with holding 200 of security 1 (issue surcharge 5 %), 201 of security 2 and 202 of
// security 3. The assessment marking is on and nobody has an assessment yet. The clock stands on
// 1 June 2024.
class HoldingsFixture : public DomainFixture {
 protected:
  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersWertpapierUmsatz;"
        "DELETE FROM LuPersWertpapier; DELETE FROM LuWertpapierKurs; DELETE FROM LuWertpapier;"
        "DELETE FROM LuWPArt; DELETE FROM LuPersKto; DELETE FROM LuPerson;"
        "DELETE FROM LuWhrgKurs; DELETE FROM LuWhrg WHERE LuWhrgId > 1;"
        "DELETE FROM LuParam WHERE LuParamId > 1; DELETE FROM LuEStVeranlagung;"
        "INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
        "INSERT INTO LuWhrgKurs VALUES (1, 2, '2000-01-01', 0.8);"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonMitarbId) VALUES (10, 'Huber', 1);"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoTypId) VALUES"
        " (100, 10, 'D-100', 2), (101, 10, 'K-101', 3);"
        "INSERT INTO LuWPArt VALUES (1, 'Rentenfonds', 1, 0);"
        "INSERT INTO LuWertpapier (LuWPId, LuWPBez, LuWPArtId, LuWPWhrgId, LuWPRisikoklasseId,"
        " LuWPZinssatz) VALUES (1, 'Rente EUR', 1, 1, 2, 3.5), (2, 'Ohne Kurs', NULL, 1, NULL,"
        " NULL), (3, 'Fonds USD', NULL, 2, 4, NULL);"
        "INSERT INTO LuWertpapierKurs VALUES (1, 1, '2024-01-01', 48, 50, NULL);"
        "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId,"
        " LuPersWPAusgabeaufschlag) VALUES (200, 100, 1, 5), (201, 100, 2, NULL),"
        " (202, 100, 3, NULL);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuPersW%'");
    SetOption("PrmEstAutoGen", "1");
    ClearTrace();
  }

  static MarkedYears Marked() { return ReadMarkedYears(Db()); }

  static std::unique_ptr<LuPersWertpapier> OpenHolding(int id) {
    auto holding = std::make_unique<LuPersWertpapier>();
    holding->AddAllFieldsToStmt(false);
    holding->Stmt->SetLiteral("Val_Id", Variant(id));
    holding->Stmt->AddCondition("LuPersWPId", "=", "Val_Id");
    holding->Reopen();
    return holding;
  }

  // A transaction row: id, holding, date, kind, shares, amount, shares after, value after, tax,
  // user row.
  static void AddRow(int id, int holding, const char* date, int kind, const char* shares,
                     const char* amount, const char* sharesAfter, const char* valueAfter,
                     const char* tax = "NULL", int user = 1, int savings = 0) {
    Db().Execute(
        "INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId, "
        "LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzAnteile, LuPersWPUmsatzBetrag, "
        "LuPersWPUmsatzAnteileNeu, LuPersWPUmsatzBetragNeu, LuPersWPUmsatzSteuer, "
        "LuPersWPUmsatzBenutzerDef, LuPersWPUmsatzSparrate) VALUES (" +
        std::to_string(id) + ", " + std::to_string(holding) + ", '" + date + "', " +
        std::to_string(kind) + ", " + shares + ", " + amount + ", " + sharesAfter + ", " +
        valueAfter + ", " + tax + ", " + std::to_string(user) + ", " + std::to_string(savings) +
        ")");
  }

  // id, shares, amount, shares after, value after, user flag of the holding's rows.
  static Rows Transactions(int holding) {
    return Db().Query(
        "SELECT LuPersWPUmsatzId, LuPersWPUmsatzAnteile, LuPersWPUmsatzBetrag, "
        "LuPersWPUmsatzAnteileNeu, LuPersWPUmsatzBetragNeu, LuPersWPUmsatzBenutzerDef FROM "
        "LuPersWertpapierUmsatz WHERE LuPersWPUmsatzPersWPId = " +
        std::to_string(holding) + " ORDER BY LuPersWPUmsatzDatum, LuPersWPUmsatzId");
  }

  // A holding with a savings plan: security 1, the interval, next date and plan end.
  static void AddPlan(int id, int interval, const char* next, int day, const char* end) {
    Db().Execute(
        "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId, "
        "LuPersWPSparIntervall, LuPersWPBeginn, LuPersWPEnde, LuPersWPZahlungsdatum, "
        "LuPersWPZahlungsTag, LuPersWPSparbetrag, LuPersWPAusgabeaufschlag, LuPersWPGenUmsaetze) "
        "VALUES (" +
        std::to_string(id) + ", 100, 1, " + std::to_string(interval) + ", '2020-01-01', " + end +
        ", " + next + ", " + std::to_string(day) + ", 100, 5, 1)");
  }

  static Rows SavingsDates(int holding) {
    return Db().Query(
        "SELECT LuPersWPUmsatzDatum, LuPersWPUmsatzBenutzerDef FROM LuPersWertpapierUmsatz WHERE "
        "LuPersWPUmsatzSparrate = 1 AND LuPersWPUmsatzPersWPId = " +
        std::to_string(holding) + " ORDER BY LuPersWPUmsatzDatum, LuPersWPUmsatzId");
  }
};

// --- the transaction rules -----------------------------------------------------------------------

class LuPersWertpapierUmsatzTest : public HoldingsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luwpums"); }
};

TEST_F(LuPersWertpapierUmsatzTest, TheRulesFillTheMissingOneOfSharesAndAmountAndTheBalances) {
  struct Case {
    const char* Name;
    int Holding;
    std::optional<double> Shares;  // entered first when set
    std::optional<double> Amount;
    bool Previous;  // a row before: shares after it, value after it
    const char* PrevShares;
    const char* PrevValue;
    Rows Expected;  // shares, amount, shares after, value after of the new row
  };
  const std::vector<Case> cases = {
      // Ask 50 less 5 %: R2(95 × 500 / 100); the value at the bid.
      {"purchase by shares",
       200,
       10.0,
       {},
       false,
       "",
       "",
       Rows{{"10.0000", "475.00", "10.0000", "480.00"}}},
      // Net 1000 at the ask; the amount stays.
      {"purchase by amount",
       200,
       {},
       1050.0,
       false,
       "",
       "",
       Rows{{"20.0000", "1050.00", "20.0000", "960.00"}}},
      {"sale by shares",
       200,
       -10.0,
       {},
       true,
       "30",
       "1440",
       Rows{{"-10.0000", "-480.00", "20.0000", "960.00"}}},
      // No share balance before, but a value: 960 / 48 = 20 shares.
      {"value without shares before",
       200,
       5.0,
       {},
       true,
       "0",
       "960",
       Rows{{"5.0000", "237.50", "25.0000", "1200.00"}}},
      // No price at all: the value before plus the amount.
      {"without price",
       201,
       {},
       100.0,
       true,
       "NULL",
       "500",
       Rows{{std::nullopt, "100.00", "0.0000", "600.00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("DELETE FROM LuPersWertpapierUmsatz");
    if (c.Previous)
      AddRow(1, c.Holding, "2024-01-15", 5, "NULL", "NULL", c.PrevShares, c.PrevValue);
    auto holding = OpenHolding(c.Holding);
    LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
    rows.Append();
    rows.SetPersWPId(c.Holding);
    rows.SetBez(5);
    rows.SetDatum(EncodeDate(2024, 2, 1));
    if (c.Shares) rows.SetAnteile(Variant(*c.Shares));
    if (c.Amount) rows.SetBetrag(Variant(*c.Amount));
    rows.Post();
    EXPECT_EQ(Db().Query("SELECT LuPersWPUmsatzAnteile, LuPersWPUmsatzBetrag, "
                         "LuPersWPUmsatzAnteileNeu, LuPersWPUmsatzBetragNeu FROM "
                         "LuPersWertpapierUmsatz WHERE LuPersWPUmsatzId > 100"),
              c.Expected);
  }
}

TEST_F(LuPersWertpapierUmsatzTest, OnlyIncomeCarriesATaxAmount) {
  auto holding = OpenHolding(200);
  LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
  rows.Append();
  rows.SetPersWPId(200);
  rows.SetDatum(EncodeDate(2024, 2, 1));
  rows.SetBez(1);
  EXPECT_THROW(rows.FieldByName("LuPersWPUmsatzSteuer").SetValue(Variant(10.0)), EAbort);
  EXPECT_TRUE(rows.GetSteuer().IsNull());
  rows.SetBez(4);
  rows.FieldByName("LuPersWPUmsatzSteuer").SetValue(Variant(12.5));
  rows.SetBetrag(Variant(30.0));
  rows.Post();
  // A kind that carries none loses it when posted.
  rows.Append();
  rows.SetPersWPId(200);
  rows.SetDatum(EncodeDate(2024, 2, 2));
  rows.SetBez(2);
  rows.FieldByName("LuPersWPUmsatzSteuer").SetValue(Variant(3.0));
  rows.SetBez(3);
  rows.Post();
  EXPECT_EQ(Db().Query("SELECT LuPersWPUmsatzBez, LuPersWPUmsatzSteuer FROM "
                       "LuPersWertpapierUmsatz ORDER BY LuPersWPUmsatzId"),
            (Rows{{"4", "12.50"}, {"3", std::nullopt}}));
}

// The predecessor is the row before in (date, key) order, also among rows of one date.
TEST_F(LuPersWertpapierUmsatzTest, RowsOfOneDateFollowEachOtherByKey) {
  AddRow(7, 200, "2024-01-10", 5, "10", "475", "10", "480");
  AddRow(5, 200, "2024-01-20", 5, "5", "237.5", "15", "720");
  AddRow(6, 200, "2024-01-20", 5, "5", "237.5", "20", "960");
  auto holding = OpenHolding(200);
  LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
  // Row 5 continues from row 7 of an earlier date, although row 6 shares its date.
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(5)));
  rows.Edit();
  rows.SetAnteile(Variant(4.0));
  EXPECT_DOUBLE_EQ(rows.GetAnteileNeu().ToDouble(), 14);
  rows.Post();
  // Row 6 continues from row 5.
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(6)));
  rows.Edit();
  rows.SetAnteile(Variant(6.0));
  EXPECT_DOUBLE_EQ(rows.GetAnteileNeu().ToDouble(), 20);
  rows.Post();
  // A new row of that date comes after both.
  rows.Append();
  rows.SetPersWPId(200);
  rows.SetDatum(EncodeDate(2024, 1, 20));
  rows.SetAnteile(Variant(1.0));
  EXPECT_DOUBLE_EQ(rows.GetAnteileNeu().ToDouble(), 21);
  rows.Cancel();

  // Inside a transaction the rows in memory answer the same.
  rows.StartTransaction();
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(6)));
  rows.Edit();
  rows.SetAnteile(Variant(7.0));
  EXPECT_DOUBLE_EQ(rows.GetAnteileNeu().ToDouble(), 21);
  rows.Cancel();
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(5)));
  rows.Edit();
  rows.SetAnteile(Variant(3.0));
  EXPECT_DOUBLE_EQ(rows.GetAnteileNeu().ToDouble(), 13);
  rows.Cancel();
  rows.Rollback();
}

TEST_F(LuPersWertpapierUmsatzTest, AUserRowRecomputesTheGeneratedRowsUpToTheNextUserRow) {
  AddRow(1, 200, "2024-02-01", 5, "10", "475", "10", "480");
  AddRow(2, 200, "2024-02-15", 1, "2", "95", "12", "576", "NULL", 0, 1);
  AddRow(3, 200, "2024-03-01", 1, "2", "95", "14", "672", "NULL", 0, 1);
  AddRow(4, 200, "2024-03-15", 5, "1", "47.5", "15", "720");
  AddRow(5, 200, "2024-04-01", 1, "1", "47.5", "16", "768", "NULL", 0, 1);
  auto holding = OpenHolding(200);
  LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(1)));
  rows.Edit();
  rows.SetAnteile(Variant(20.0));
  rows.Post();
  EXPECT_EQ(Transactions(200), (Rows{{"1", "20.0000", "475.00", "20.0000", "960.00", "1"},
                                     {"2", "2.0000", "95.00", "22.0000", "1056.00", "0"},
                                     {"3", "2.0000", "95.00", "24.0000", "1152.00", "0"},
                                     {"4", "1.0000", "47.50", "15.0000", "720.00", "1"},
                                     {"5", "1.0000", "47.50", "16.0000", "768.00", "0"}}));
  // The object still stands on the posted row.
  EXPECT_EQ(rows.GetId(), 1);

  // Editing a generated row makes it a user row, which then recomputes the rows after it.
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(5)));
  rows.Edit();
  rows.SetAnteile(Variant(3.0));
  rows.Post();
  EXPECT_EQ(Transactions(200)[4], (std::vector<std::optional<std::string>>{
                                      "5", "3.0000", "47.50", "18.0000", "864.00", "1"}));

  // Deleting a row recomputes the generated rows after it, not the user rows.
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(1)));
  rows.Delete();
  EXPECT_EQ(Transactions(200), (Rows{{"2", "2.0000", "95.00", "2.0000", "96.00", "0"},
                                     {"3", "2.0000", "95.00", "4.0000", "192.00", "0"},
                                     {"4", "1.0000", "47.50", "15.0000", "720.00", "1"},
                                     {"5", "3.0000", "47.50", "18.0000", "864.00", "1"}}));
}

TEST_F(LuPersWertpapierUmsatzTest, InsideATransactionTheRowsInMemoryAreRecomputed) {
  AddRow(1, 200, "2024-02-01", 5, "10", "475", "10", "480");
  AddRow(2, 200, "2024-02-15", 1, "2", "95", "12", "576", "NULL", 0, 1);
  AddRow(3, 200, "2024-03-01", 5, "1", "47.5", "13", "624");
  auto holding = OpenHolding(200);
  LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
  rows.StartTransaction();
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(1)));
  rows.Edit();
  rows.SetAnteile(Variant(20.0));
  rows.Post();
  EXPECT_EQ(rows.GetId(), 1);
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(2)));
  EXPECT_DOUBLE_EQ(rows.GetAnteileNeu().ToDouble(), 22);
  EXPECT_EQ(Transactions(200)[1][3], "12.0000");  // nothing written yet
  rows.Commit();
  EXPECT_EQ(Transactions(200), (Rows{{"1", "20.0000", "475.00", "20.0000", "960.00", "1"},
                                     {"2", "2.0000", "95.00", "22.0000", "1056.00", "0"},
                                     {"3", "1.0000", "47.50", "13.0000", "624.00", "1"}}));
}

TEST_F(LuPersWertpapierUmsatzTest, PostsAndDeletesMarkTheYearOfTheirDate) {
  AddRow(1, 200, "2022-02-01", 5, "10", "475", "10", "480");
  AddRow(2, 200, "2023-02-01", 5, "10", "475", "20", "960");
  auto holding = OpenHolding(200);
  LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
  rows.Append();
  rows.SetPersWPId(200);
  rows.SetDatum(EncodeDate(2024, 3, 1));
  rows.SetAnteile(Variant(1.0));
  rows.Post();
  ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(1)));
  rows.Delete();
  EXPECT_EQ(Marked(), (MarkedYears{{10, 2022}, {10, 2024}}));
  UnmarkAssessments(Db());
  // All years of the holding's rows at once.
  holding->MarkTaxYears();
  EXPECT_EQ(Marked(), Years({{10, 2023, 2024}}));
}

TEST_F(LuPersWertpapierUmsatzTest, MovesMarkTheYearAndTheOwnerTheRowsLeave) {
  // Person 20 holds depot 300 with holding 210 of security 1.
  Db().Execute(
      "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (20, 'Maier');"
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoTypId) VALUES"
      " (300, 20, 'D-300', 2);"
      "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId) VALUES"
      " (210, 300, 1)");
  AddRow(1, 200, "2022-05-02", 4, "NULL", "40", "NULL", "NULL", "2");
  AddRow(2, 200, "2023-05-02", 4, "NULL", "50", "NULL", "NULL", "2");
  struct Case {
    const char* Name;
    std::function<void(LuPersWertpapier& holding)> Move;
    MarkedYears Expected;
  };
  const std::vector<Case> cases = {
      {"a dividend moved to the next year",
       [](LuPersWertpapier& holding) {
         LuPersWertpapierUmsatz& rows = holding.GetUmsaetze();
         ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(1)));
         rows.Edit();
         rows.SetDatum(EncodeDate(2023, 1, 15));
         rows.Post();
       },
       {{10, 2022}, {10, 2023}}},
      {"a transaction moved to another person's holding",
       [](LuPersWertpapier&) {
         LuPersWertpapierUmsatz rows;
         rows.AddAllFieldsToStmt(false);
         rows.Reopen();
         ASSERT_TRUE(rows.Locate("LuPersWPUmsatzId", Variant(2)));
         rows.Edit();
         rows.FieldByName("LuPersWPUmsatzPersWPId").SetValue(Variant(210));
         rows.Post();
       },
       {{10, 2023}, {20, 2023}}},
      {"the holding moved to another person's depot",
       [](LuPersWertpapier& holding) {
         holding.Edit();
         holding.FieldByName("LuPersWPKtoId").SetValue(Variant(300));
         holding.Post();
       },
       Years({{10, 2022, 2023}, {20, 2022, 2023}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute(
        "DELETE FROM LuEStVeranlagung; UPDATE LuPersWertpapier SET LuPersWPKtoId = 100"
        " WHERE LuPersWPId = 200; UPDATE LuPersWertpapierUmsatz SET LuPersWPUmsatzPersWPId = 200,"
        " LuPersWPUmsatzDatum = CONCAT(2021 + LuPersWPUmsatzId, '-05-02')");
    auto holding = OpenHolding(200);
    c.Move(*holding);
    EXPECT_EQ(Marked(), c.Expected);
  }
}

TEST_F(LuPersWertpapierUmsatzTest, InsideTheHoldingsTransactionTheYearsAreMarkedAtTheCommit) {
  auto holding = OpenHolding(200);
  LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
  holding->StartTransaction();
  holding->JoinTransaction(rows);
  rows.Append();
  rows.SetPersWPId(200);
  rows.SetDatum(EncodeDate(2023, 3, 1));
  rows.SetAnteile(Variant(1.0));
  rows.Post();
  EXPECT_EQ(Marked(), MarkedYears{});
  holding->Commit();
  EXPECT_EQ(Marked(), Years({{10, 2023, 2023}}));

  // A rollback marks nothing.
  Db().Execute("DELETE FROM LuEStVeranlagung");
  holding->StartTransaction();
  holding->JoinTransaction(rows);
  rows.Append();
  rows.SetPersWPId(200);
  rows.SetDatum(EncodeDate(2022, 3, 1));
  rows.SetAnteile(Variant(1.0));
  rows.Post();
  holding->Rollback();
  holding->StartTransaction();
  holding->Commit();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuPersWertpapierUmsatz"), "1");
}

// --- the savings plan ----------------------------------------------------------------------------

class LuPersWertpapierPlanTest : public HoldingsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luwpplan"); }
};

TEST_F(LuPersWertpapierPlanTest, AMonthlyPlanOnThe31stIsGeneratedUpToToday) {
  AddPlan(300, 2, "'2024-01-31'", 31, "NULL");
  auto holding = OpenHolding(300);
  EXPECT_EQ(SavingsDates(300), (Rows{{"2024-01-31", "0"},
                                     {"2024-02-29", "0"},
                                     {"2024-03-31", "0"},
                                     {"2024-04-30", "0"},
                                     {"2024-05-31", "0"}}));
  // 100 less 5 % at the ask of 50; the balances run on.
  EXPECT_EQ(Db().Query("SELECT LuPersWPUmsatzBez, LuPersWPUmsatzBetrag, LuPersWPUmsatzAnteile, "
                       "LuPersWPUmsatzAnteileNeu FROM LuPersWertpapierUmsatz ORDER BY "
                       "LuPersWPUmsatzDatum DESC LIMIT 1"),
            (Rows{{"1", "100.00", "1.9048", "9.5240"}}));
  EXPECT_EQ(Db().Query("SELECT LuPersWPZahlungsdatum, LuPersWPZahlungsTag FROM LuPersWertpapier "
                       "WHERE LuPersWPId = 300"),
            (Rows{{"2024-06-30", "31"}}));
  EXPECT_EQ(Marked(), Years({{10, 2024, 2024}}));
  // Opened again on the same day: nothing is due.
  UnmarkAssessments(Db());
  auto again = OpenHolding(300);
  EXPECT_EQ(SavingsDates(300).size(), 5u);
  EXPECT_EQ(Marked(), MarkedYears{});
}

TEST_F(LuPersWertpapierPlanTest, TheEndDateBoundsThePlanAndALaterNextDateGeneratesNothing) {
  AddPlan(300, 2, "'2024-01-31'", 31, "'2024-03-15'");
  AddPlan(301, 3, "'2024-06-02'", 2, "NULL");
  auto ended = OpenHolding(300);
  EXPECT_EQ(SavingsDates(300), (Rows{{"2024-01-31", "0"}, {"2024-02-29", "0"}}));
  UnmarkAssessments(Db());
  EXPECT_EQ(Db().Query("SELECT LuPersWPZahlungsdatum FROM LuPersWertpapier WHERE LuPersWPId = "
                       "300"),
            (Rows{{"2024-03-31"}}));
  auto later = OpenHolding(301);
  EXPECT_TRUE(SavingsDates(301).empty());
  EXPECT_EQ(Marked(), MarkedYears{});
}

TEST_F(LuPersWertpapierPlanTest, MovingTheNextDateBackRegeneratesOnlyTheGeneratedRows) {
  AddPlan(300, 5, "'2023-03-31'", 31, "NULL");  // yearly
  auto holding = OpenHolding(300);
  ASSERT_EQ(SavingsDates(300), (Rows{{"2023-03-31", "0"}, {"2024-03-31", "0"}}));
  // A user changes the 2024 instalment: it is a user row from now on.
  LuPersWertpapierUmsatz& rows = holding->GetUmsaetze();
  rows.Last();
  ASSERT_EQ(DateToStr(rows.GetDatum()), "31.03.2024");
  rows.Edit();
  rows.SetBetrag(Variant(150.0));
  rows.Post();
  UnmarkAssessments(Db());

  holding->Edit();
  holding->SetZahlungsdatum(EncodeDate(2022, 3, 31));
  holding->Post();
  EXPECT_EQ(
      SavingsDates(300),
      (Rows{{"2022-03-31", "0"}, {"2023-03-31", "0"}, {"2024-03-31", "1"}, {"2024-03-31", "0"}}));
  EXPECT_EQ(Db().Query("SELECT LuPersWPUmsatzBetrag FROM LuPersWertpapierUmsatz WHERE "
                       "LuPersWPUmsatzBenutzerDef = 1"),
            (Rows{{"150.00"}}));
  EXPECT_EQ(Db().Query("SELECT LuPersWPZahlungsdatum FROM LuPersWertpapier WHERE LuPersWPId = "
                       "300"),
            (Rows{{"2025-03-31"}}));
  // From the new date's year to the later of the old rows' last year and the next date's year.
  EXPECT_EQ(Marked(), Years({{10, 2022, 2025}}));
}

// A plan whose interval has no months pays once: afterwards it has no next date.
TEST_F(LuPersWertpapierPlanTest, AOneOffPlanMakesOnePurchase) {
  AddPlan(300, 1, "'2024-03-10'", 10, "NULL");
  auto holding = OpenHolding(300);
  EXPECT_EQ(SavingsDates(300), (Rows{{"2024-03-10", "0"}}));
  EXPECT_EQ(Db().Query("SELECT LuPersWPZahlungsdatum FROM LuPersWertpapier WHERE LuPersWPId = "
                       "300"),
            (Rows{{std::nullopt}}));
  EXPECT_EQ(Marked(), Years({{10, 2024, 2024}}));
  // Later days generate nothing more.
  SetFixedNow(EncodeDateTime(2024, 9, 1, 10, 0, 0, 0));
  auto later = OpenHolding(300);
  EXPECT_EQ(SavingsDates(300).size(), 1u);
}

// The plan's end is the contract end the follow-up reminds of; the generation's own post of the
// next date writes it.
TEST_F(LuPersWertpapierPlanTest, TheContractEndFollowUpRemindsOfThePlansEnd) {
  SetOption("PrmWVLVertragEnde", "1");
  SetOption("PrmWVLVertragDays", "10");
  Db().Execute(
      "DELETE FROM LuBeteiligungsArt;"
      "INSERT INTO LuBeteiligungsArt VALUES (3, 'Wertpapiere', 'LuPersWertpapier')");
  AddPlan(300, 2, "'2024-05-31'", 31, "'2030-01-31'");
  auto holding = OpenHolding(300);
  ASSERT_EQ(SavingsDates(300).size(), 1u);
  const std::string query =
      "SELECT DATE_FORMAT(LuBenutzerWVLDatumVon, '%Y-%m-%d'), LuBenutzerWVLPersId,"
      " LuBenutzerWVLBetId, LuBenutzerWVLBetTyp, LuBenutzerWVLArtId, LuBenutzerWVLUserId,"
      " LuBenutzerWVLText FROM LuBenutzerWVL";
  EXPECT_EQ(Db().Query(query), (Rows{{"2030-01-21", "10", "300", "3", "5", "1",
                                      "Ablaufdatum: 31.01.2030\r\nAnlageform: Wertpapiere\r\n"
                                      "Nr.: D-100\r\nBezeichnung: Rente EUR"}}));
  // An open plan has no end: the follow-up goes.
  holding->Edit();
  holding->FieldByName("LuPersWPEnde").SetValue(Variant::Null());
  holding->Post();
  EXPECT_EQ(Db().Query(query), Rows{});
}

// The purchases of a plan are computed as each one's post computed them: the same rows as the
// rules give purchase by purchase (holding 301, posted one by one as a generator without the
// computation in memory would), across prices that change, a price quoted in another currency
// and the months before any price.
TEST_F(LuPersWertpapierPlanTest, ThePlansPurchasesAreThoseTheRulesGivePurchaseByPurchase) {
  Db().Execute(
      "INSERT INTO LuWertpapierKurs VALUES (2, 1, '2014-07-01', 20, 21, NULL),"
      " (3, 1, '2018-03-01', 30, 31.5, NULL), (4, 1, '2018-03-01', 31, 32, NULL),"
      " (5, 1, '2021-05-01', 40, 42, 2)");
  AddPlan(300, 2, "'2012-11-30'", 30, "NULL");
  Db().Execute(
      "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId,"
      " LuPersWPAusgabeaufschlag) VALUES (301, 100, 1, 5)");
  auto holding = OpenHolding(300);
  const Rows dates = SavingsDates(300);
  ASSERT_EQ(dates.size(), 139u);

  auto other = OpenHolding(301);
  LuPersWertpapierUmsatz& rows = other->GetUmsaetze();
  for (const auto& date : dates) {
    rows.SetUserEditMark(false);
    rows.Append();
    rows.SetPersWPId(301);
    const std::string& text = date[0].value();
    rows.SetDatum(EncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                             std::stoi(text.substr(8, 2))));
    rows.SetBetrag(Variant(100.0));
    rows.SetSparrate(true);
    rows.SetBez(1);
    rows.Post();
  }
  const auto values = [](int id) {
    return Db().Query(
        "SELECT LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzAnteile,"
        " LuPersWPUmsatzBetrag, LuPersWPUmsatzAnteileNeu, LuPersWPUmsatzBetragNeu,"
        " LuPersWPUmsatzSteuer, LuPersWPUmsatzBenutzerDef, LuPersWPUmsatzSparrate,"
        " LuPersWPUmsatzImportiert FROM LuPersWertpapierUmsatz WHERE LuPersWPUmsatzPersWPId = " +
        std::to_string(id) + " ORDER BY LuPersWPUmsatzDatum, LuPersWPUmsatzId");
  };
  EXPECT_EQ(values(300), values(301));
  // Without a price: no shares, the value the sum paid; at the ask of 50 after it.
  EXPECT_EQ(values(300).front(), (std::vector<std::optional<std::string>>{
                                     "2012-11-30", "1", std::nullopt, "100.00", "0.0000", "100.00",
                                     std::nullopt, "0", "1", "0"}));
}

// The purchases go in one multi-row INSERT per 500 rows, their keys drawn as one block: the
// statements the server counts grow by one INSERT from 145 purchases to 605, and a failure in
// the later block leaves nothing of the plan's writes.
TEST_F(LuPersWertpapierPlanTest, ThePurchasesAreWrittenInBlocksWithTheirKeysDrawnOnce) {
  const auto generate = [&](const char* next) {
    Db().Execute(
        "DELETE FROM LuPersWertpapierUmsatz; DELETE FROM LuPersWertpapier WHERE LuPersWPId ="
        " 300; UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName ="
        " 'LuPersWertpapierUmsatz'");
    AddPlan(300, 2, next, 31, "NULL");
    ClearTrace();
    return SessionStatements([&] { OpenHolding(300); });
  };
  // No assessments made for the marked years: their statements grow with the years.
  Db().Execute("UPDATE LuParam SET LuParamWert = '0' WHERE LuParamName = 'PrmEstAutoGen'");
  const long long short_ = generate("'2012-05-31'");
  EXPECT_EQ(SavingsDates(300).size(), 145u);
  EXPECT_EQ(CountOccurrences("\r\nINSERT INTO LuPersWertpapierUmsatz (", Trace()), 1);
  const long long long_ = generate("'1974-01-31'");
  EXPECT_EQ(SavingsDates(300).size(), 605u);
  EXPECT_EQ(long_, short_ + 1);
  const std::string trace = Trace();
  EXPECT_EQ(CountOccurrences("\r\nINSERT INTO LuPersWertpapierUmsatz (", trace), 2);
  EXPECT_EQ(CountOccurrences("), (", trace), 603);
  EXPECT_EQ(CountOccurrences("BsNumberIncName = 'LuPersWertpapierUmsatz'", trace), 1);
  EXPECT_NE(trace.find("\r\nINSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId,"
                       " LuPersWPUmsatzPersWPId, LuPersWPUmsatzDatum, LuPersWPUmsatzBez,"
                       " LuPersWPUmsatzAnteile, LuPersWPUmsatzBetrag, LuPersWPUmsatzAnteileNeu,"
                       " LuPersWPUmsatzBetragNeu, LuPersWPUmsatzBenutzerDef,"
                       " LuPersWPUmsatzSparrate, LuPersWPUmsatzImportiert) VALUES (101, 300,"
                       " '1974-01-31', 1, NULL, 100.00, 0.0000, 100.00, 0, 1, 0), (102, 300,"
                       " '1974-02-28', 1, NULL, 100.00, 0.0000, 200.00, 0, 1, 0), "),
            std::string::npos);
  EXPECT_NE(trace.find("\r\nINSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId,"),
            std::string::npos);
  EXPECT_NE(trace.find(") VALUES (601, 300, '2015-09-30', 1, "), std::string::npos);
  EXPECT_EQ(Db().Scalar("SELECT MAX(LuPersWPUmsatzId) FROM LuPersWertpapierUmsatz"), "705");

  // A key of the later block taken already: its INSERT fails, and the first block, the counter,
  // the next date and the marks go back with it.
  Db().Execute(
      "DELETE FROM LuPersWertpapierUmsatz; DELETE FROM LuPersWertpapier WHERE LuPersWPId = 300;"
      " UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName ="
      " 'LuPersWertpapierUmsatz'; DELETE FROM LuEStVeranlagung;"
      " UPDATE LuParam SET LuParamWert = '1' WHERE LuParamName = 'PrmEstAutoGen'");
  AddPlan(300, 2, "'1974-01-31'", 31, "NULL");
  AddRow(650, 200, "2020-01-01", 2, "1", "10", "1", "10");
  EXPECT_ANY_THROW(OpenHolding(300));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersWertpapierUmsatz"), "1");
  EXPECT_EQ(Db().Scalar("SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName ="
                        " 'LuPersWertpapierUmsatz'"),
            "100");
  EXPECT_EQ(Db().Scalar("SELECT LuPersWPZahlungsdatum FROM LuPersWertpapier WHERE LuPersWPId ="
                        " 300"),
            "1974-01-31");
  EXPECT_EQ(Marked(), MarkedYears{});
}

TEST_F(LuPersWertpapierPlanTest, NoGenerationInsideATransactionOrWithoutTheFlag) {
  AddPlan(300, 2, "'2024-05-31'", 31, "NULL");
  Db().Execute("UPDATE LuPersWertpapier SET LuPersWPGenUmsaetze = 0 WHERE LuPersWPId = 300");
  auto holding = OpenHolding(300);
  EXPECT_TRUE(SavingsDates(300).empty());
  holding->StartTransaction();
  holding->Edit();
  holding->SetGenUmsaetze(true);
  holding->Post();
  EXPECT_TRUE(SavingsDates(300).empty());
  holding->Commit();
  EXPECT_EQ(SavingsDates(300), (Rows{{"2024-05-31", "0"}}));
}

// --- what the tax engine and the cash-flow callers see -------------------------------------------

class LuPersWertpapierAssetTest : public HoldingsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luwpasset"); }
};

TEST_F(LuPersWertpapierAssetTest, CapitalIncomeIsPosition5UpTo2008AndPosition39After) {
  // Holding 202 is in USD (0.8 EUR).
  AddRow(1, 202, "2008-05-01", 4, "NULL", "100", "NULL", "NULL", "20");    // 120
  AddRow(2, 202, "2008-06-01", 2, "NULL", "999", "NULL", "NULL", "10");    // tax only: 10
  AddRow(3, 202, "2008-07-01", 1, "NULL", "500", "NULL", "NULL");          // no income
  AddRow(4, 202, "2009-03-01", 7, "NULL", "-50", "NULL", "NULL", "NULL");  // a loss
  AddRow(5, 202, "2009-04-01", 6, "NULL", "NULL", "NULL", "NULL", "5");
  AddRow(6, 200, "2009-04-01", 4, "NULL", "7", "NULL", "NULL", "NULL");  // EUR
  auto holdings = std::make_unique<LuPersWertpapier>();
  holdings->AddAllFieldsToStmt(true);
  holdings->OpenForPerson(10, false);
  EXPECT_EQ(holdings->RecordCount(), 3);
  EXPECT_EQ(holdings->OpenedPersonId(), 10);
  struct Case {
    int Position;
    int Year;
    double Expected;
  };
  const Case cases[] = {
      {5, 2008, 104},                                         // (120 + 10) × 0.8
      {39, 2008, 0},  {5, 2009, 0}, {39, 2009, -40 + 4 + 7},  // the loss converted as well
      {39, 2010, 0},  {6, 2009, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(holdings->GetTaxValue(c.Position, c.Year), c.Expected, 1e-9)
        << c.Position << "/" << c.Year;
  }
  LuTaxPositionSet positions;
  holdings->GetTaxPositions(positions);
  EXPECT_EQ(positions.count(), 2u);
  EXPECT_TRUE(positions.test(5) && positions.test(39));
}

TEST_F(LuPersWertpapierAssetTest, CashFlowsByCodeAndPlannedSavingsOfTheYearsAskedFor) {
  // Monthly 100 on the 15th, begun in February 2024, next due in July, end open.
  Db().Execute(
      "UPDATE LuPersWertpapier SET LuPersWPSparIntervall = 2, LuPersWPBeginn = '2024-02-01', "
      "LuPersWPZahlungsdatum = '2024-07-15', LuPersWPZahlungsTag = 15, LuPersWPSparbetrag = 100 "
      "WHERE LuPersWPId = 200");
  AddRow(1, 200, "2023-11-01", 3, "NULL", "200", "NULL", "NULL");
  AddRow(2, 200, "2023-12-01", 4, "NULL", "50", "NULL", "NULL", "5");
  AddRow(3, 200, "2024-01-15", 5, "NULL", "1000", "NULL", "NULL");
  AddRow(4, 200, "2024-03-15", 1, "NULL", "100", "NULL", "NULL");
  AddRow(5, 200, "2024-04-02", 2, "NULL", "30", "NULL", "NULL", "7");
  AddRow(6, 200, "2024-05-01", 4, "NULL", "20", "NULL", "NULL", "2");
  auto holding = OpenHolding(200);
  struct Case {
    const char* Name;
    int Year;
    int Code;
    bool Plan;
    double Expected;
  };
  const Case cases[] = {
      // Purchases of the year and the plan from July: 1000 + 100 + 6 × 100.
      {"payments", 2024, 12, false, -1700},
      // A later year: only its own twelve instalments.
      {"payments of a later year", 2026, 12, false, -1200},
      {"planned payments", 2025, 12, true, -1200},
      {"planned payments of the plan's first year", 2024, 12, true, -1100},  // from February
      {"distributions", 2024, 8, false, -37},
      {"distributions, planned", 2024, 8, true, 0},
      {"income of the closed year", 2024, 5, true, 55},  // 1 June 2024: 2023
      {"income, not planned", 2024, 5, false, 0},
      {"kind 3 of the closed year", 2023, 14, true, 200},
      {"other code", 2024, 9, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(holding->GetLQAmount(c.Year, c.Code, c.Plan, true), c.Expected) << c.Name;
  }
  // The list holds the flows summed: amount plus tax amount.
  holding->GetLQAmount(2024, 8, false, true);
  EXPECT_EQ(ReadFlows(holding->GetLQTable()), (LQFlows{{"02.04.2024", 37}}));
  holding->GetLQAmount(2025, 12, true, true);
  EXPECT_EQ(ReadFlows(holding->GetLQTable()).front(),
            (std::pair<std::string, double>{"15.01.2025", 100}));
  SetFixedNow(EncodeDateTime(2024, 12, 30, 10, 0, 0, 0));
  EXPECT_DOUBLE_EQ(holding->GetLQAmount(2024, 5, true, false), 55);
  SetFixedNow(EncodeDateTime(2024, 12, 31, 0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(holding->GetLQAmount(2024, 5, true, false), 22);

  // The full list: the years in either order give the same window.
  const LQFlows flows2024 = ReadFlows(holding->GetLQList(2024, 2024, true));
  EXPECT_EQ(flows2024, (LQFlows{{"15.01.2024", 1000},
                                {"15.03.2024", 100},
                                {"02.04.2024", 37},
                                {"15.07.2024", 100},
                                {"15.08.2024", 100},
                                {"15.09.2024", 100},
                                {"15.10.2024", 100},
                                {"15.11.2024", 100},
                                {"15.12.2024", 100}}));
  const LQFlows forward = ReadFlows(holding->GetLQList(2025, 2024, true));
  EXPECT_EQ(ReadFlows(holding->GetLQList(2024, 2025, true)), forward);
  EXPECT_EQ(forward.size(), flows2024.size() + 12);
  EXPECT_EQ(forward.back().first, "15.12.2025");

  // A holding in dollars lists its flows in euros.
  AddRow(7, 202, "2024-02-01", 5, "NULL", "100", "NULL", "NULL");
  auto dollars = OpenHolding(202);
  EXPECT_EQ(ReadFlows(dollars->GetLQList(2024, 2024, true)), (LQFlows{{"01.02.2024", 80}}));
}

// A depot marks the years of every holding it holds; a new owner of the depot marks them for the
// former and the new owner.
TEST_F(LuPersWertpapierAssetTest, ADepotMarksTheYearsOfAllItsHoldingsForEachOwner) {
  Db().Execute(
      "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (20, 'Maier');"
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoTypId) VALUES"
      " (102, 20, 'D-102', 2)");
  AddRow(1, 200, "2021-02-01", 5, "10", "475", "10", "480");
  AddRow(2, 200, "2022-02-01", 5, "10", "475", "20", "960");
  AddRow(3, 202, "2019-05-01", 5, "1", "50", "1", "45");
  LuPersDepot depots;
  depots.Stmt->AddSort("LuPersKtoId");
  depots.Reopen();
  ASSERT_EQ(depots.RecordCount(), 2);
  depots.MarkTaxYears(0);
  EXPECT_EQ(Marked(), (MarkedYears{{10, 2019}, {10, 2021}, {10, 2022}}));
  // Another person's years, and afterwards the holdings mark for their own person again.
  UnmarkAssessments(Db());
  depots.MarkTaxYears(20);
  EXPECT_EQ(Marked(), (MarkedYears{{20, 2019}, {20, 2021}, {20, 2022}}));
  UnmarkAssessments(Db());
  depots.GetWertpapiere().MarkTaxYear(2030);
  EXPECT_EQ(Marked(), Years({{10, 2030, 2030}}));

  // Inside the depot's transaction the owner change marks with its commit, not before.
  UnmarkAssessments(Db());
  depots.StartTransaction();
  depots.Edit();
  depots.FieldByName("LuPersKtoPersId").SetValue(Variant(20));
  depots.Post();
  EXPECT_EQ(Marked(), MarkedYears{});
  depots.Commit();
  EXPECT_EQ(Marked(),
            (MarkedYears{{10, 2019}, {10, 2021}, {10, 2022}, {20, 2019}, {20, 2021}, {20, 2022}}));

  // A holding that goes marks its years before its row is deleted.
  UnmarkAssessments(Db());
  LuPersWertpapier& holdings = depots.GetWertpapiere();
  ASSERT_TRUE(holdings.Locate("LuPersWPId", Variant(200)));
  holdings.Delete();
  EXPECT_EQ(Marked(), Years({{20, 2021, 2022}}));

  // A depot without holdings marks nothing.
  UnmarkAssessments(Db());
  ASSERT_TRUE(depots.Locate("LuPersKtoId", Variant(102)));
  depots.MarkTaxYears(0);
  depots.Edit();
  depots.FieldByName("LuPersKtoPersId").SetValue(Variant(10));
  depots.Post();
  EXPECT_EQ(Marked(), MarkedYears{});
}

TEST_F(LuPersWertpapierAssetTest, CurrentStatePaidInAndTheDepotTotals) {
  AddRow(1, 200, "2024-01-15", 5, "20", "1000", "20", "960");
  AddRow(2, 200, "2024-02-15", 4, "NULL", "50", "20", "960", "5");  // income: not paid in
  AddRow(3, 200, "2024-03-15", 1, "2", "100", "22", "1056");
  AddRow(4, 202, "2024-03-15", 5, "10", "500", "10", "450");  // USD
  auto holding = OpenHolding(200);
  EXPECT_DOUBLE_EQ(holding->FieldByName("LuPersWPAktStand").AsFloat(), 1056);
  EXPECT_DOUBLE_EQ(holding->FieldByName("LuPersWPAktAnteile").AsFloat(), 22);
  EXPECT_DOUBLE_EQ(holding->FieldByName("LuPersWPSumEinz").AsFloat(), 1100);
  EXPECT_DOUBLE_EQ(holding->FieldByName("LuPersWPDiff").AsFloat(), -44);
  EXPECT_EQ(holding->FieldByName("LuPersWPWhrgBez").AsString(), "EUR");
  EXPECT_DOUBLE_EQ(holding->GetCurrentValue(), 1056);
  EXPECT_DOUBLE_EQ(holding->GetPaidIn(), 1100);

  auto depot = std::make_unique<LuPersDepot>();
  depot->AddAllFieldsToStmt(false);
  depot->Reopen();
  ASSERT_EQ(depot->RecordCount(), 1);  // the deposit account is no depot
  // 1056 EUR + 450 USD × 0.8; paid in 1100 + 500 × 0.8.
  EXPECT_DOUBLE_EQ(depot->FieldByName("LuPersDepotAktStand").AsFloat(), 1416);
  EXPECT_DOUBLE_EQ(depot->FieldByName("LuPersDepotSumEinz").AsFloat(), 1500);
  EXPECT_DOUBLE_EQ(depot->FieldByName("LuPersDepotDiff").AsFloat(), -84);
  EXPECT_EQ(depot->FieldByName("LuPersDepotWhrg").AsInteger(), 1);
  EXPECT_EQ(depot->FieldByName("LuPersDepotWhrgBez").AsString(), "EUR");
}

TEST_F(LuPersWertpapierAssetTest, TheHoldingsTextsAndFigures) {
  Db().Execute(
      "UPDATE LuPersWertpapier SET LuPersWPSparIntervall = 2, LuPersWPSparbetrag = 80, "
      "LuPersWPBeginn = '2020-02-01', LuPersWPEnde = '2030-01-31' WHERE LuPersWPId = 202;"
      "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId) VALUES "
      "(203, 100, 99)");
  struct Case {
    int Holding;
    const char* Description;
    const char* TypeName;
    double Rate;
    int RiskClass;
    const char* Interval;
    double Payment;
  };
  const Case cases[] = {
      {200, "Rente EUR", "Rentenfonds", 3.5, 2, "", 0},
      {202, "Fonds USD", "", 0, 4, "monatlich", 64},  // 80 USD
      {203, "", "", 0, 0, "", 0},                     // no security row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Holding);
    auto holding = OpenHolding(c.Holding);
    EXPECT_EQ(holding->GetDescription(), c.Description);
    EXPECT_EQ(holding->GetTypeName(), c.TypeName);
    EXPECT_DOUBLE_EQ(holding->GetInterestRate(), c.Rate);
    EXPECT_EQ(holding->GetRiskClass(), c.RiskClass);
    EXPECT_EQ(holding->GetIntervalName(), c.Interval);
    EXPECT_DOUBLE_EQ(holding->GetPeriodicPayment(), c.Payment);
    EXPECT_EQ(holding->GetNumber(), "D-100");
    EXPECT_EQ(holding->GetPersonId(), 10);
    bool capital = false;
    EXPECT_EQ(holding->GetAssetType(capital), 3);
    EXPECT_TRUE(capital);
    EXPECT_EQ(holding->GetKeyFieldName(), "LuPersWPId");
  }
  auto holding = OpenHolding(202);
  EXPECT_EQ(DateToStr(holding->GetStartDate()), "01.02.2020");
  EXPECT_EQ(DateToStr(holding->GetEndDate()), "31.01.2030");
}

}  // namespace
