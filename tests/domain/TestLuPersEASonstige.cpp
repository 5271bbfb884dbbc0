// Other income and expenses against the private MariaDB server: the grown and pro-rata yearly
// amounts, the tax value with its tax effect and the expense groups, the yearly cash flows per
// group, the hooks (new item, tax effect bounds, net amounts, calculated columns) and the
// assessments a saved, changed, deleted or archived item marks, also inside a transaction.
//
// The holdings' base keeps the cash-flow list and marks the assessments: the tests read the list
// and, with the assessment marking on, the marked assessments in the database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersEASonstige.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestHoldingMarks.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// An amount as the cash-flow list keeps it (four decimal places).
double Listed(double amount) { return Currency::FromDouble(amount).ToDouble(); }

// EUR is the index currency; 1 USD = 0.8 EUR from 2000, 0.5 EUR from 2010. Groups: 1 pension
// (income, net amounts allowed), 2 maintenance (expense), 7 rent (income). Person 10 has
//   1 pension 100 x 12 from 1 July 2005, open-ended, position 5, full tax effect;
//   2 the same growing by 10 % a year;
//   3 maintenance 100 x 12 from 1 January 2005 to 31 March 2006, position 10, tax effect 50 %;
//   4 rent 50 x 12 from 29 February 2004, position 21, no tax effect;
//   5 a negative amount -100 x 12 from 2005, position 5;
// person 20 has 6, maintenance of 1250 USD once a year from 2005, position 10, tax effect 50 %.
// The clock stands on 1 June 2024.
class OtherIncomeFixture : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lueasonst"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersEASonst; DELETE FROM LuEASonstGruppe;"
        "DELETE FROM LuWhrgKurs; DELETE FROM LuWhrg WHERE LuWhrgId > 1;"
        "INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
        "INSERT INTO LuWhrgKurs VALUES (1, 2, '2000-01-01', 0.8), (2, 2, '2010-01-01', 0.5);"
        "INSERT INTO LuEASonstGruppe VALUES (1, 'Rente', 1, 1), (2, 'Unterhalt', 2, 0),"
        " (7, 'Miete', 1, 0);"
        "INSERT INTO LuPersEASonst VALUES"
        " (1, 10, 1, 5, 'Betriebsrente', '2005-07-01', NULL, 100, 12, 0, NULL, NULL, 100, 1),"
        " (2, 10, 1, 5, 'Rente steigend', '2005-07-01', NULL, 100, 12, 10, NULL, NULL, 100, 1),"
        " (3, 10, 2, 10, 'Unterhalt', '2005-01-01', '2006-03-31', 100, 12, 0, NULL, NULL, 50, 1),"
        " (4, 10, 7, 21, 'Garage', '2004-02-29', NULL, 50, 12, 0, NULL, NULL, 0, 1),"
        " (5, 10, 1, 5, 'Negativ', '2005-01-01', NULL, -100, 12, 0, NULL, NULL, 100, 1),"
        " (6, 20, 2, 10, 'Unterhalt USD', '2005-01-01', NULL, 1250, 1, 0, NULL, NULL, 50, 2);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName = 'LuPersEASonst'");
    ClearTrace();
  }

  static std::unique_ptr<LuPersEASonst> OpenItems() {
    auto items = std::make_unique<LuPersEASonst>();
    items->AddAllFieldsToStmt(false);
    items->Stmt->AddSort("LuPersEASonstId");
    items->Reopen();
    return items;
  }

  static std::unique_ptr<LuPersEASonst> OpenFor(int person) {
    auto items = OpenItems();
    items->OpenForPerson(person, false);
    return items;
  }

  static void SetDate(CDbTable& table, const char* column, int y, int m, int d) {
    table.FieldByName(column).SetValue(Variant::FromDateTime(EncodeDate(y, m, d)));
  }
};

TEST_F(OtherIncomeFixture, TheYearAmountGrowsAndCountsTheDaysOfTheFirstAndLastYear) {
  auto items = OpenItems();
  struct Case {
    int Item;
    int Year;
    double Expected;
  };
  const Case cases[] = {
      {1, 2004, 0},
      {1, 2005, 1200.0 * 184 / 365},  // from 1 July
      {1, 2006, 1200},
      {2, 2005, 1200.0 * 184 / 365},  // no growth in the first year
      {2, 2007, 1452},                // two years of 10 %
      {3, 2005, 1200},                // 1 January to 31 December
      {3, 2006, 1200.0 * 90 / 365},   // to 31 March
      {3, 2007, 0},
      {4, 2004, 600.0 * 307 / 366},  // from 29 February of a leap year
      {4, 2005, 600},
      {5, 2005, 0},  // a negative amount
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Item) + "/" + std::to_string(c.Year));
    ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(c.Item)));
    EXPECT_NEAR(items->GetYearAmount(c.Year), c.Expected, 1e-9);
  }
  // The grown amount hands back the period within the year's reach.
  ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(3)));
  TDateTime start = 0;
  TDateTime end = 0;
  EXPECT_DOUBLE_EQ(items->GetGrownAmount(2005, start, end), 1200);
  EXPECT_EQ(start, EncodeDate(2005, 1, 1));
  EXPECT_EQ(end, EncodeDate(2005, 12, 31));
  items->GetGrownAmount(2006, start, end);
  EXPECT_EQ(end, EncodeDate(2006, 3, 31));
}

TEST_F(OtherIncomeFixture, TheTaxValueTakesTheTaxEffectAndSubtractsExpenses) {
  struct Case {
    int Person;
    int Position;
    int Year;
    double Expected;
  };
  const Case cases[] = {
      // Items 1 and 2 in their first half year; the negative item 5 adds nothing.
      {10, 5, 2005, 2 * 1200.0 * 184 / 365},
      {10, 5, 2004, 0},
      // Half of the maintenance, subtracted.
      {10, 10, 2005, -600},
      {10, 10, 2006, -0.5 * 1200.0 * 90 / 365},
      {10, 10, 2007, 0},
      // No tax effect.
      {10, 21, 2005, 0},
      // 1250 USD at 0.8 is 1000, half of it subtracted.
      {20, 10, 2005, -500},
      {20, 10, 2011, -0.5 * 625},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Person) + "/" + std::to_string(c.Position) + "/" +
                 std::to_string(c.Year));
    auto items = OpenFor(c.Person);
    EXPECT_NEAR(items->GetTaxValue(c.Position, c.Year), c.Expected, 1e-9);
  }
}

TEST_F(OtherIncomeFixture, CashFlowsPerGroupAndYear) {
  auto items = OpenFor(10);
  const double firstHalf = 1200.0 * 184 / 365;
  struct Case {
    int Group;
    double Expected;
    LQFlowsOrEmpty Flows;
  };
  const Case cases[] = {
      // The expense group negative; a 29 February falls on the 28th in other years.
      {2, -1200, {{"01.01.2005", -1200.0}}},
      {7, 600, {{"28.02.2005", 600.0}}},
      {1,
       2 * firstHalf,
       {{"01.07.2005", Listed(firstHalf)}, {"01.07.2005", Listed(firstHalf)}, {"01.01.2005", 0.0}}},
      {3, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Group);
    // The sum is of the unrounded amounts; the list holds each flow, and only the last call's.
    EXPECT_NEAR(items->GetLQAmount(2005, c.Group, false, false), c.Expected, 1e-9);
    EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQTable()), c.Flows);
  }
  // The current item only.
  ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(3)));
  EXPECT_DOUBLE_EQ(items->GetLQAmount(2005, 2, false, true), -1200);
  EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQTable()), (LQFlowsOrEmpty{{"01.01.2005", -1200.0}}));
  EXPECT_DOUBLE_EQ(items->GetLQAmount(2005, 7, false, true), 0);
  EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQTable()), LQFlowsOrEmpty{});

  // Group 7 left out by the option.
  items->SetOption("1", Variant(true));
  EXPECT_TRUE(items->LeavesOutGroup7());
  EXPECT_DOUBLE_EQ(items->GetLQAmount(2005, 7, false, false), 0);
  EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQTable()), LQFlowsOrEmpty{});
  items->SetOption("1", Variant(false));
  EXPECT_DOUBLE_EQ(items->GetLQAmount(2005, 7, false, false), 600);
}

TEST_F(OtherIncomeFixture, TheIncomeAndExpenseListLeavesExpensesEmpty) {
  auto items = OpenFor(10);
  // Every year of the window per item, also where the period has ended; the expense rows carry
  // their date and an empty amount.
  EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQIncomeExpenseList(2006, 2007)),
            (LQFlowsOrEmpty{{"01.07.2006", 1200.0},
                            {"01.07.2007", 1200.0},
                            {"01.07.2006", 1320.0},
                            {"01.07.2007", 1452.0},
                            {"01.01.2006", std::nullopt},
                            {"01.01.2007", std::nullopt},
                            {"28.02.2006", 600.0},
                            {"28.02.2007", 600.0},
                            {"01.01.2006", 0.0},
                            {"01.01.2007", 0.0}}));
  // An item that ended before the window or starts after it gives no rows.
  EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQIncomeExpenseList(2007, 2007)).size(), 4u);
  EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQIncomeExpenseList(2003, 2003)), LQFlowsOrEmpty{});
  items->GetLQIncomeExpenseList(2005, 2006);
  EXPECT_EQ(ReadFlowsOrEmpty(items->GetLQList(2005, 2006, false)), LQFlowsOrEmpty{});
}

TEST_F(OtherIncomeFixture, TheHoldingsOperationsAnswerForTheItem) {
  auto items = OpenItems();
  ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(1)));
  EXPECT_EQ(items->GetDescription(), "Betriebsrente");
  EXPECT_EQ(items->GetTypeName(), "Rente");
  EXPECT_EQ(items->GetIntervalName(), "jährlich");
  EXPECT_EQ(items->GetStartDate(), EncodeDate(2005, 7, 1));
  EXPECT_EQ(items->GetEndDate(), 0);
  EXPECT_EQ(items->GetCurrentValue(), 0);
  EXPECT_EQ(items->GetPaidIn(), 0);
  EXPECT_EQ(items->GetRiskClass(), 0);
  EXPECT_EQ(items->GetPersonId(), 10);
  EXPECT_DOUBLE_EQ(items->GetBetragJahr(), 1200);
  bool capital = true;
  EXPECT_EQ(items->GetAssetType(capital), 10);
  EXPECT_FALSE(capital);
  EXPECT_FALSE(items->UsesEndReminder());
  LuTaxPositionSet positions;
  items->GetTaxPositions(positions);
  EXPECT_EQ(positions, LuTaxIncomePositions() | LuTaxDeductionPositions());
  EXPECT_EQ(positions.count(), 24u);

  // The payment of the current year: an income negated, an expense not; converted today.
  EXPECT_DOUBLE_EQ(items->GetPeriodicPayment(), -1200);
  ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(6)));
  EXPECT_DOUBLE_EQ(items->GetPeriodicPayment(), 625);
  ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(3)));
  EXPECT_DOUBLE_EQ(items->GetPeriodicPayment(), 0);
}

TEST_F(OtherIncomeFixture, OpenForPersonRestrictsToThePersonsItems) {
  auto items = OpenItems();
  ClearTrace();
  items->OpenForPerson(20, false);
  EXPECT_EQ(items->RecordCount(), 1);
  EXPECT_EQ(items->OpenedPersonId(), 20);
  EXPECT_TRUE(Traced(
      CrLfLines({"SELECT LuPersEASonst.LuPersEASonstId as LuPersEASonstId,"
                 "LuPersEASonst.LuPersEASonstPersId as LuPersEASonstPersId,"
                 "LuPersEASonst.LuPersEASonstGrpId as LuPersEASonstGrpId,"
                 "LuPersEASonst.LuPersEASonstEStPosId as LuPersEASonstEStPosId,"
                 "LuPersEASonst.LuPersEASonstBez as LuPersEASonstBez,"
                 "LuPersEASonst.LuPersEASonstVon as LuPersEASonstVon,"
                 "LuPersEASonst.LuPersEASonstBis as LuPersEASonstBis,"
                 "LuPersEASonst.LuPersEASonstBetrag as LuPersEASonstBetrag,"
                 "LuPersEASonst.LuPersEASonstBetragAnz as LuPersEASonstBetragAnz,"
                 "LuPersEASonst.LuPersEASonstVeraenderung as LuPersEASonstVeraenderung,"
                 "LuPersEASonst.LuPersEASonstBetragNetto as LuPersEASonstBetragNetto,"
                 "LuPersEASonst.LuPersEASonstVeraenderungNetto as LuPersEASonstVeraenderungNetto,"
                 "LuPersEASonst.LuPersEASonstSteuerwirkung as LuPersEASonstSteuerwirkung,"
                 "LuPersEASonst.LuPersEASonstWhrgId as LuPersEASonstWhrgId ",
                 "FROM LuPersEASonst LuPersEASonst", "WHERE LuPersEASonst.LuPersEASonstPersId = 20",
                 "ORDER BY LuPersEASonst.LuPersEASonstId"})));
  items->OpenForPerson(10, false);
  EXPECT_EQ(items->RecordCount(), 5);
}

TEST_F(OtherIncomeFixture, ANewItemAndTheRulesOfItsColumns) {
  auto items = OpenItems();
  items->Append();
  EXPECT_EQ(items->GetId(), 101);
  EXPECT_EQ(items->GetWhrgId(), 1);
  EXPECT_EQ(items->GetBetragAnz(), 1);

  // The tax effect stays within 0 and 100; the entry is refused.
  for (const auto& [entered, kept] : {std::pair{120.0, 100.0}, std::pair{-5.0, 0.0}}) {
    SCOPED_TRACE(entered);
    TField& field = items->FieldByName("LuPersEASonstSteuerwirkung");
    EXPECT_THROW(field.SetValue(Variant(entered)), EAbort);
    EXPECT_EQ(field.AsFloat(), kept);
  }

  // A net amount takes over the yearly change unless the net change is set.
  items->FieldByName("LuPersEASonstVeraenderung").SetValue(Variant(3.0));
  items->FieldByName("LuPersEASonstBetragNetto").SetValue(Variant(80.0));
  EXPECT_EQ(items->GetVeraenderungNetto().ToDouble(), 3.0);
  items->SetVeraenderungNetto(Variant(2.0));
  items->FieldByName("LuPersEASonstBetragNetto").SetValue(Variant(90.0));
  EXPECT_EQ(items->GetVeraenderungNetto().ToDouble(), 2.0);
  items->Cancel();

  // Net amounts stay only in a group that allows them.
  struct Case {
    int Item;
    int Group;
    Rows Expected;
  };
  for (const Case& c : {Case{1, 1, Rows{{"90.00", "2.0000"}}}, Case{3, 2, Rows{{{}, {}}}}}) {
    SCOPED_TRACE(c.Item);
    ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(c.Item)));
    items->Edit();
    items->FieldByName("LuPersEASonstBetragNetto").SetValue(Variant(90.0));
    items->SetVeraenderungNetto(Variant(2.0));
    items->Post();
    EXPECT_EQ(Db().Query("SELECT LuPersEASonstBetragNetto, LuPersEASonstVeraenderungNetto FROM "
                         "LuPersEASonst WHERE LuPersEASonstId = " +
                         std::to_string(c.Item)),
              c.Expected);
  }
  ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(1)));
  EXPECT_DOUBLE_EQ(items->GetBetragNettoJahr(), 1080);
}

// --- the assessments an item marks --------------------------------------------------------------

// The fixture with the assessment marking on: person 10 has no assessment, person 20 an unmarked
// one for 2020.
class OtherIncomeMarkingTest : public OtherIncomeFixture {
 protected:
  void SetUp() override {
    OtherIncomeFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
        " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (1, 2020, 0, 0);"
        "INSERT IGNORE INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'),"
        " (20, 'Maier'), (30, 'Kunz');"
        "INSERT INTO LuPersEStVeranlagung VALUES (1, 1, 20);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE '%Veranlagung'");
    SetOption("PrmEstAutoGen", "1");
  }

  static MarkedYears Marked() { return ReadMarkedYears(Db()); }

  // A new open-ended item of the person from 1 July of the year.
  static void AppendItem(LuPersEASonst& items, int person, int year) {
    items.Append();
    items.FieldByName("LuPersEASonstPersId").SetValue(Variant(person));
    items.FieldByName("LuPersEASonstGrpId").SetValue(Variant(1));
    SetDate(items, "LuPersEASonstVon", year, 7, 1);
    items.Post();
  }
};

TEST_F(OtherIncomeMarkingTest, AnItemWithoutEndDateMarksUpToTheLatestAssessmentOrTenYears) {
  auto items = OpenItems();
  // Person 10 has no assessment: its first year and ten more are created.
  AppendItem(*items, 10, 2005);
  EXPECT_EQ(Marked(), Years({{10, 2005, 2015}}));
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE"
                         " LuEStVeranlagungAutoBerech = 1"),
            "11");
  // Person 20's latest assessment is of 2020.
  UnmarkAssessments(Db());
  AppendItem(*items, 20, 2005);
  EXPECT_EQ(Marked(), Years({{20, 2005, 2020}}));
  // A first year less than ten years before the latest assessment still reaches ten years on.
  UnmarkAssessments(Db());
  AppendItem(*items, 20, 2015);
  EXPECT_EQ(Marked(), Years({{20, 2015, 2025}}));
}

TEST_F(OtherIncomeMarkingTest, SavingAnItemMarksItsPeriodAndThePeriodItLeaves) {
  auto items = OpenItems();
  AppendItem(*items, 10, 2005);

  // Given an end, the item marks its new period and the open-ended one it leaves.
  UnmarkAssessments(Db());
  items->Edit();
  SetDate(*items, "LuPersEASonstBis", 2008, 12, 31);
  items->Post();
  EXPECT_EQ(Marked(), Years({{10, 2005, 2015}}));

  UnmarkAssessments(Db());
  items->Edit();
  SetDate(*items, "LuPersEASonstVon", 2007, 1, 1);
  items->Post();
  EXPECT_EQ(Marked(), Years({{10, 2005, 2008}}));

  // A changed amount marks the period; a post without a change marks nothing.
  UnmarkAssessments(Db());
  items->Edit();
  items->FieldByName("LuPersEASonstBetrag").SetValue(Variant(10.0));
  items->Post();
  EXPECT_EQ(Marked(), Years({{10, 2007, 2008}}));
  UnmarkAssessments(Db());
  items->Edit();
  items->Post();
  EXPECT_EQ(Marked(), MarkedYears{});

  // A new person: the former and the new owner.
  items->Edit();
  items->FieldByName("LuPersEASonstPersId").SetValue(Variant(30));
  items->Post();
  EXPECT_EQ(Marked(), Years({{10, 2007, 2008}, {30, 2007, 2008}}));

  // Archived and deleted, the item marks its period for its owner.
  for (bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive" : "delete");
    UnmarkAssessments(Db());
    ASSERT_TRUE(items->Locate("LuPersEASonstPersId", Variant(30)));
    if (archive) {
      items->ArchiveRecord();
    } else {
      items->Delete();
    }
    EXPECT_EQ(Marked(), Years({{30, 2007, 2008}}));
  }
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuPersEASonst WHERE LuPersEASonstPersId = 30"), "0");
}

TEST_F(OtherIncomeMarkingTest, InsideTheItemsTransactionTheYearsWaitForTheCommit) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Db().Execute("DELETE FROM LuEStVeranlagung WHERE LuEStVeranlagungId > 1");
    UnmarkAssessments(Db());
    auto items = OpenItems();
    items->StartTransaction();
    AppendItem(*items, 20, 2018);
    ASSERT_TRUE(items->Locate("LuPersEASonstId", Variant(6)));
    items->Delete();
    EXPECT_EQ(Marked(), MarkedYears{});
    if (commit) {
      items->Commit();
      // The new item's 2018 to 2028 and the deleted item's 2005 to 2020, each year once.
      EXPECT_EQ(Marked(), Years({{20, 2005, 2028}}));
    } else {
      items->Rollback();
      items->StartTransaction();
      items->Commit();
      EXPECT_EQ(Marked(), MarkedYears{});
      EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuPersEASonst WHERE LuPersEASonstPersId = 20"),
                "1");
    }
  }
}

}  // namespace
